// Porthole's client for pages: see README.md.
export { connect, findPort, Client } from './src/Client.js';
export { Player } from './src/Player.js';
export { PortholeError, ErrorCode } from './src/PortholeError.js';
export { PageCode } from './src/page/pageCodes.js';
export { sessionDigest } from './src/sessionDigest.js';
export { viewportInWindow, windowRect } from './src/windowRect.js';
export { localNetworkAccessState } from './src/localNetworkAccess.js';
