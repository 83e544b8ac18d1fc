// A sub-window's stream delivered as fragmented MP4 over a WebSocket into
// Media Source Extensions: the first message is the initialisation segment,
// then one fragment per picture. Appends go one at a time; after each the
// video is kept at the live edge and old pictures are dropped.

import { Deadline } from './Deadline.js';
import { PageCode } from './pageCodes.js';
import { liveEdgeAction, rangesOf } from './liveEdge.js';
import { videoErrorCode, videoErrorMessage, watchVideo } from './videoWatch.js';

// Fragments waiting for their append beyond which the page is hopelessly
// behind (a tab in the background): the oldest are dropped, up to the
// initialisation segment's successors.
const kMaxQueued = 300;

// How long the media socket may take to open: a connection on the loopback
// opens in milliseconds; the service admits and binds it at once or refuses
// it (closing it with 1008).
export const kOpenMs = 5000;

// How long the first picture may take once the socket is open: muxing starts
// at the next key frame, which the service asks the camera for, but a camera
// that ignores the request sends its next in its own time (a long GOP).
export const kFirstPictureMs = 10000;

// The close code of a media socket the service ended normally.
const kNormalClosure = 1000;

export class MseDelivery {
  // `url`: the media socket's address; `failed(code, message)`, `shown()`
  // (each at most once); `timers`: the clock ({ setTimeout, clearTimeout });
  // `canShow()`: whether the page can present a picture now (not while the
  // tab is in the background): the first picture's time waits for it.
  constructor({ video, mime, url, MediaSource, WebSocket, URL: Url = globalThis.URL, failed, shown,
    openMs = kOpenMs, firstPictureMs = kFirstPictureMs, timers, canShow = () => true }) {
    this.kind = 'mse';
    this._video = video;
    this._mime = mime;
    this._failed = failed;
    this._shown = shown;
    this._closed = false;
    this._queue = [];
    this._buffer = null;
    this._socket = null;
    this._source = null;
    this._objectUrl = '';
    this._Url = Url;
    this._stopWatch = null;
    this._removedTo = 0; // where the last removal of old pictures ended
    this._pictured = false;
    this._firstPictureMs = firstPictureMs;
    this._canShow = canShow;
    this._deadline = new Deadline(timers);
    this._onVideoError = () => this._fail(videoErrorCode(video, PageCode.MseFailed), videoErrorMessage(video, 'the video failed'));
    this._pump = () => this._next();
    if (typeof MediaSource !== 'function') {
      queueMicrotask(() => this._fail(PageCode.MseFailed, 'this browser has no Media Source Extensions'));
      return;
    }
    if (typeof MediaSource.isTypeSupported === 'function' && !MediaSource.isTypeSupported(mime)) {
      queueMicrotask(() => this._fail(PageCode.MseFailed, `Media Source Extensions refuse ${mime}`));
      return;
    }
    this._deadline.start(openMs, () => this._fail(PageCode.MseFailed, `the media socket did not open within ${openMs} ms`));
    try {
      this._open(MediaSource, WebSocket, url);
    } catch (error) {
      queueMicrotask(() => this._fail(PageCode.MseFailed, error.message));
    }
  }

  _open(MediaSource, WebSocket, url) {
    const video = this._video;
    const source = new MediaSource();
    this._source = source;
    source.addEventListener('sourceopen', () => {
      if (this._closed) return;
      try {
        this._buffer = source.addSourceBuffer(this._mime);
      } catch (error) {
        this._fail(PageCode.MseFailed, `the source buffer was refused: ${error.message}`);
        return;
      }
      this._buffer.addEventListener('updateend', this._pump);
      this._buffer.addEventListener('error', () => this._fail(PageCode.MseFailed, 'appending to the source buffer failed'));
      this._next();
    }, { once: true });
    this._objectUrl = this._Url.createObjectURL(source);
    video.src = this._objectUrl;
    this._stopWatch = watchVideo(video, { error: this._onVideoError, shown: () => this._onShown() });

    if (typeof WebSocket !== 'function') throw new Error('this browser has no WebSocket');
    const socket = new WebSocket(url);
    this._socket = socket;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      if (this._closed || this._pictured) return;
      const ms = this._firstPictureMs;
      this._deadline.start(ms, () => this._fail(PageCode.MseFailed, `no picture within ${ms} ms of the media socket opening`),
        () => !this._canShow());
    };
    socket.onmessage = (event) => {
      if (this._closed || typeof event.data === 'string') return;
      this._queue.push(event.data);
      // Behind by far too much: keep the initialisation segment's successors only.
      if (this._queue.length > kMaxQueued) this._queue.splice(this._buffer ? 0 : 1, this._queue.length - kMaxQueued);
      this._next();
    };
    socket.onerror = () => this._fail(PageCode.MseFailed, 'the media socket failed');
    // The service ends a delivery with an "ended" notification; a socket it
    // closes normally (1000, as when it quits) has not failed, any other
    // close has, a clean one too: the service refuses a socket it cannot
    // bind (1008).
    socket.onclose = (event) => {
      if (event.code === kNormalClosure) return;
      const reason = event.reason ? `: ${event.reason}` : '';
      this._fail(PageCode.MseFailed, `the media socket closed (${event.code}${reason})`);
    };
  }

  // The next operation on the source buffer, when it is idle: a removal of
  // old pictures or the jump to the live edge first, then the next append.
  _next() {
    const buffer = this._buffer;
    if (this._closed || !buffer || buffer.updating) return;
    const video = this._video;
    const action = liveEdgeAction(rangesOf(buffer.buffered), video.currentTime);
    if (action.seek !== null) video.currentTime = action.seek;
    try {
      // A second more at least each time: a browser that keeps what it was
      // asked to remove is not asked again and again.
      if (action.removeEnd !== null && action.removeEnd > this._removedTo + 1) {
        this._removedTo = action.removeEnd;
        buffer.remove(0, action.removeEnd);
        return;
      }
      const data = this._queue.shift();
      if (data) buffer.appendBuffer(data);
    } catch (error) {
      this._fail(PageCode.MseFailed, `the source buffer refused a fragment: ${error.message}`);
    }
  }

  _onShown() {
    if (this._closed || this._pictured) return;
    this._pictured = true;
    this._deadline.stop();
    this._shown();
  }

  _fail(code, message) {
    this._deadline.stop();
    if (this._closed) return;
    this._failed(code, message);
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    this._deadline.stop();
    this._stopWatch?.();
    this._queue = [];
    const video = this._video;
    if (this._socket) {
      this._socket.onopen = this._socket.onmessage = this._socket.onerror = this._socket.onclose = null;
      this._socket.close();
    }
    this._buffer?.removeEventListener('updateend', this._pump);
    if (this._source?.readyState === 'open') {
      try {
        this._source.endOfStream();
      } catch {
        // already ending
      }
    }
    if (this._objectUrl) {
      this._Url.revokeObjectURL(this._objectUrl);
      video.removeAttribute?.('src');
      video.load?.();
    }
  }
}
