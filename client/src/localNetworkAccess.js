import { ErrorCode, PortholeError } from './PortholeError.js';

// Chrome asks the user before a page reaches the loopback from a less
// private address (Local Network Access). The permission has had more than
// one name; the first the browser knows is asked.
const kPermissionNames = ['loopback-network', 'local-network-access', 'local-network'];

// 'granted', 'prompt', 'denied', or null where the browser has no such permission.
export async function localNetworkAccessState(nav = globalThis.navigator) {
  if (!nav?.permissions?.query) return null;
  for (const name of kPermissionNames) {
    try {
      return (await nav.permissions.query({ name })).state;
    } catch {
      // not a permission of this browser
    }
  }
  return null;
}

export function localNetworkAccessError(state, secure = globalThis.isSecureContext) {
  const why =
    state === 'denied'
      ? 'the user or a policy has refused this site access to the local network'
      : secure
        ? 'the browser is waiting for the user to allow this site access to the local network'
        : 'this page is not served over https, so the browser cannot ask the user to allow it';
  return new PortholeError(
    ErrorCode.LocalNetworkAccess,
    `The browser blocks this page from reaching Porthole on 127.0.0.1: ${why}. ` +
      'Serve the page over https so that the browser can ask the user (and allow it in the site settings), ' +
      "or have the administrator allow the site with Chrome's LocalNetworkAccessAllowedForUrls policy.",
    { permissionState: state },
  );
}
