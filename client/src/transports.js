// The three ways to Porthole. Each has `kind`, `port`, `open()`,
// `send(request, timeoutMs)` and `close()`; `onText` and `onClose` are set by
// the client.
//
// - WebSocket: one connection; `send` returns nothing and every text the
//   service sends (replies and notifications) comes to `onText`.
// - HTTP: one POST per request; `send` returns the reply text (the body).
//   Notifications are collected by long polling ("system.get"), the client's job.
// - Image: one image per request (or per piece of a long request), for pages
//   that may only load images; `send` returns the text the image spells.

import { ErrorCode, PortholeError } from './PortholeError.js';
import { decodeReplyPixels, encodeRequest, splitPayload } from './imageCodec.js';

const kHost = '127.0.0.1';

function timeoutError(ms) {
  return new PortholeError(ErrorCode.Timeout, `no answer from Porthole within ${ms} ms`);
}

export class WebSocketTransport {
  constructor(port, { WebSocketImpl = globalThis.WebSocket } = {}) {
    this.kind = 'websocket';
    this.port = port;
    this.onText = null;
    this.onClose = null;
    this._WebSocket = WebSocketImpl;
    this._socket = null;
  }

  open(timeoutMs = 3000) {
    return new Promise((resolve, reject) => {
      if (typeof this._WebSocket !== 'function') {
        reject(new PortholeError(ErrorCode.TransportClosed, 'this browser has no WebSocket'));
        return;
      }
      let socket;
      try {
        socket = new this._WebSocket(`ws://${kHost}:${this.port}/`);
      } catch (error) {
        reject(new PortholeError(ErrorCode.TransportClosed, `WebSocket refused: ${error.message}`));
        return;
      }
      this._socket = socket;
      let opened = false;
      const timer = setTimeout(() => {
        socket.close();
        reject(timeoutError(timeoutMs));
      }, timeoutMs);
      socket.onopen = () => {
        opened = true;
        clearTimeout(timer);
        resolve();
      };
      socket.onerror = () => {
        if (opened) return;
        clearTimeout(timer);
        reject(new PortholeError(ErrorCode.TransportClosed, `no WebSocket on port ${this.port}`));
      };
      socket.onmessage = (event) => this.onText?.(typeof event.data === 'string' ? event.data : '');
      socket.onclose = () => {
        clearTimeout(timer);
        if (opened) this.onClose?.();
        else reject(new PortholeError(ErrorCode.TransportClosed, `no WebSocket on port ${this.port}`));
      };
    });
  }

  async send(request) {
    if (!this._socket || this._socket.readyState !== 1)
      throw new PortholeError(ErrorCode.TransportClosed, 'the WebSocket to Porthole is not open');
    this._socket.send(JSON.stringify(request));
    return undefined;
  }

  close() {
    if (!this._socket) return;
    this._socket.onclose = null;
    this._socket.onmessage = null;
    this._socket.close();
    this._socket = null;
  }
}

export class HttpTransport {
  constructor(port, { fetchImpl = globalThis.fetch } = {}) {
    this.kind = 'http';
    this.port = port;
    this.onText = null;
    this.onClose = null;
    // Called as a plain function: a browser's fetch refuses another `this`.
    this._fetch = typeof fetchImpl === 'function' ? (...args) => fetchImpl(...args) : null;
    this._aborts = new Set();
  }

  async open() {}

  async send(request, timeoutMs = 10000) {
    if (typeof this._fetch !== 'function')
      throw new PortholeError(ErrorCode.TransportClosed, 'this browser has no fetch');
    const abort = new AbortController();
    this._aborts.add(abort);
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      // A plain-text body keeps the request "simple": no preflight needed.
      const response = await this._fetch(`http://${kHost}:${this.port}/`, {
        method: 'POST',
        body: JSON.stringify(request),
        headers: { 'Content-Type': 'text/plain' },
        cache: 'no-store',
        signal: abort.signal,
      });
      return await response.text();
    } catch (error) {
      if (abort.signal.aborted && this._aborts.has(abort)) throw timeoutError(timeoutMs);
      throw new PortholeError(ErrorCode.TransportClosed, `HTTP request to Porthole failed: ${error.message}`);
    } finally {
      clearTimeout(timer);
      this._aborts.delete(abort);
    }
  }

  close() {
    const aborts = [...this._aborts];
    this._aborts.clear();
    for (const abort of aborts) abort.abort();
  }
}

// Loads an image and returns the text its pixels spell (a browser's way).
export function loadImageText(url, timeoutMs, doc = globalThis.document) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = 'anonymous'; // the service answers with CORS, so the pixels may be read
    const timer = setTimeout(() => {
      image.src = '';
      reject(timeoutError(timeoutMs));
    }, timeoutMs);
    image.onload = () => {
      clearTimeout(timer);
      try {
        const canvas = doc.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context = canvas.getContext('2d', { willReadFrequently: true });
        context.drawImage(image, 0, 0);
        const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
        resolve(decodeReplyPixels(pixels, canvas.width, canvas.height));
      } catch (error) {
        reject(new PortholeError(ErrorCode.TransportClosed, `the answer image cannot be read: ${error.message}`));
      }
    };
    image.onerror = () => {
      clearTimeout(timer);
      reject(new PortholeError(ErrorCode.TransportClosed, 'Porthole sent no answer image'));
    };
    image.src = url;
  });
}

let s_imageSequence = 0;

export class ImageTransport {
  // Characters of payload per image URL: well within every browser's limit.
  static kPieceSize = 1800;

  constructor(port, { loadImage = loadImageText } = {}) {
    this.kind = 'image';
    this.port = port;
    this.onText = null;
    this.onClose = null;
    this._load = loadImage;
    this._closed = false;
  }

  async open() {}

  _url(query) {
    // A fresh first parameter keeps every image out of the browser's cache.
    const nonce = `${Date.now().toString(36)}.${Math.random().toString(36).slice(2)}`;
    return `http://${kHost}:${this.port}/img.bmp?t=${nonce}${query}`;
  }

  async send(request, timeoutMs = 10000) {
    if (this._closed) throw new PortholeError(ErrorCode.Closed, 'the client is closed');
    const pieces = splitPayload(await encodeRequest(request), ImageTransport.kPieceSize);
    const sequence = `${Date.now().toString(36)}${(++s_imageSequence).toString(36)}${Math.random().toString(36).slice(2, 8)}`;
    for (let i = 0; i < pieces.length; ++i) {
      const last = i === pieces.length - 1;
      const text = await this._load(
        this._url(`&sequence=${sequence}${last ? '&isLast=true' : ''}&data=${pieces[i]}`),
        timeoutMs,
      );
      if (last) return text;
      if (text !== 'continue')
        throw new PortholeError(ErrorCode.TransportClosed, `Porthole did not take a piece of the request ("${text}")`);
    }
    return '';
  }

  // The session check in its image form: "detect" when the service recognised it.
  detect(values, timeoutMs = 3000) {
    const query = ['sessionID', 'user', 'challenge', 'iterations', 'random']
      .map((key) => `&${key}=${encodeURIComponent(values[key])}`)
      .join('');
    return this._load(this._url(query), timeoutMs);
  }

  close() {
    this._closed = true;
  }
}
