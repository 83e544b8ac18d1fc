// The session digest that "detectport" checks, computed with WebCrypto: an
// HMAC-SHA256, keyed with the 64 hex characters of SHA-256(user +
// iterations + challenge), over "GET/VXNET/Security/sessionLogin/capabilities"
// + user + random, as lower-case hex. The service reads the texts as
// Latin-1 and bounds the message to 127 bytes and the key source to 1023.

const kPath = 'GET/VXNET/Security/sessionLogin/capabilities';

function latin1(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

export async function sessionDigest({ user, challenge, iterations, random }, subtle = globalThis.crypto?.subtle) {
  if (!subtle) throw new Error('WebCrypto is not available (a secure context is needed)');
  const message = latin1(kPath + user + String(random)).slice(0, 127);
  const keySource = latin1(String(user) + String(iterations) + String(challenge)).slice(0, 1023);
  const keyHex = hex(await subtle.digest('SHA-256', keySource));
  const key = await subtle.importKey('raw', latin1(keyHex), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return hex(await subtle.sign('HMAC', key, message));
}
