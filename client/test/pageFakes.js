// Stand-ins for the browser's media objects in the page-rendering tests:
// a <video>, RTCPeerConnection, MediaSource with its SourceBuffer, the
// media WebSocket, RTCRtpReceiver's capabilities, and a clock. Each records
// what the client did with it.

// setTimeout and clearTimeout on a clock that moves only when told.
export class FakeClock {
  constructor() {
    this.now = 0;
    this._timers = new Map(); // id -> { at, fn }
    this._next = 1;
    const clock = this;
    // As a browser's window functions: called on anything but the window (or
    // nothing) they throw.
    const unbound = (self) => {
      if (self !== undefined && self !== globalThis) throw new TypeError('Illegal invocation');
    };
    this.setTimeout = function setTimeout(fn, ms = 0) {
      unbound(this);
      const id = clock._next++;
      clock._timers.set(id, { at: clock.now + ms, fn });
      return id;
    };
    this.clearTimeout = function clearTimeout(id) {
      unbound(this);
      clock._timers.delete(id);
    };
  }

  // Moves the time on by `ms`, running what falls due in order.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let due = null;
      for (const [id, timer] of this._timers) if (timer.at <= end && (!due || timer.at < due[1].at)) due = [id, timer];
      if (!due) break;
      this._timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
    }
    this.now = end;
  }

  get pending() {
    return this._timers.size;
  }
}

// An RTCRtpReceiver whose video capabilities list `mimeTypes`.
export function fakeRtpReceiver(mimeTypes) {
  return {
    getCapabilities(kind) {
      if (kind !== 'video') return null;
      return { codecs: mimeTypes.map((mimeType) => ({ mimeType, clockRate: 90000 })), headerExtensions: [] };
    },
  };
}

export class FakeVideo extends EventTarget {
  constructor() {
    super();
    this.muted = false;
    this.srcObject = null;
    this.src = '';
    this.currentTime = 0;
    this.videoWidth = 0;
    this.videoHeight = 0;
    this.error = null;
    this.frameCallbacks = [];
    this.plays = 0;
    this.style = {};
  }

  play() {
    this.plays += 1;
    return Promise.resolve();
  }

  requestVideoFrameCallback(callback) {
    this.frameCallbacks.push(callback);
    return this.frameCallbacks.length;
  }

  cancelVideoFrameCallback(handle) {
    this.frameCallbacks[handle - 1] = null;
  }

  // The browser presents a picture.
  presentFrame() {
    const callbacks = this.frameCallbacks.splice(0);
    for (const callback of callbacks) callback?.(0, {});
  }

  fail(code) {
    this.error = { code, message: `media error ${code}` };
    this.dispatchEvent(new Event('error'));
  }

  removeAttribute(name) {
    if (name === 'src') this.src = '';
  }

  load() {}
}

export class FakeRTCPeerConnection {
  static made = [];

  constructor(config) {
    this.config = config;
    this.remoteDescription = null;
    this.localDescription = null;
    this.added = [];
    this.closed = false;
    this.iceConnectionState = 'new';
    this.iceGatheringState = 'new';
    this.connectionState = 'new';
    FakeRTCPeerConnection.made.push(this);
  }

  async setRemoteDescription(description) {
    this.remoteDescription = description;
  }

  async createAnswer() {
    return { type: 'answer', sdp: `answer to ${this.remoteDescription.sdp}` };
  }

  async setLocalDescription(description) {
    this.localDescription = description;
  }

  async addIceCandidate(candidate) {
    this.added.push(candidate);
  }

  close() {
    this.closed = true;
  }

  // The browser found a local candidate.
  gather(candidate, sdpMLineIndex = 0) {
    this.onicecandidate?.({ candidate: { candidate, sdpMLineIndex } });
  }

  // The browser's gathering ended: with the null candidate, or by its state.
  endOfCandidates() {
    this.onicecandidate?.({ candidate: null });
  }

  gatheringComplete() {
    this.iceGatheringState = 'complete';
    this.onicegatheringstatechange?.();
  }

  // A track came; its stream is a plain object here.
  track(stream = { id: 'remote' }) {
    this.ontrack?.({ track: {}, streams: [stream] });
  }

  iceState(state) {
    this.iceConnectionState = state;
    this.oniceconnectionstatechange?.();
  }
}

class FakeTimeRanges {
  constructor(ranges) {
    this.ranges = ranges;
    this.length = ranges.length;
  }

  start(i) {
    return this.ranges[i][0];
  }

  end(i) {
    return this.ranges[i][1];
  }
}

export class FakeSourceBuffer extends EventTarget {
  constructor(mime) {
    super();
    this.mime = mime;
    this.updating = false;
    this.appended = [];
    this.removed = [];
    this.ranges = [];
  }

  get buffered() {
    return new FakeTimeRanges(this.ranges);
  }

  appendBuffer(data) {
    if (this.updating) throw new Error('InvalidStateError: still updating');
    this.updating = true;
    this.appended.push(data);
  }

  remove(start, end) {
    if (this.updating) throw new Error('InvalidStateError: still updating');
    this.updating = true;
    this.removed.push([start, end]);
  }

  // The browser finished the operation; `ranges` what is buffered now.
  finish(ranges = this.ranges) {
    this.ranges = ranges;
    this.updating = false;
    this.dispatchEvent(new Event('updateend'));
  }
}

// A MediaSource class whose isTypeSupported answers `supported`, or
// `supported(type)` when it is a function.
export function fakeMediaSource({ supported = true } = {}) {
  return class FakeMediaSource extends EventTarget {
    static made = [];
    static asked = [];
    static isTypeSupported(type) {
      FakeMediaSource.asked.push(type);
      return typeof supported === 'function' ? supported(type) : supported;
    }

    constructor() {
      super();
      this.readyState = 'closed';
      this.buffers = [];
      FakeMediaSource.made.push(this);
    }

    addSourceBuffer(mime) {
      const buffer = new FakeSourceBuffer(mime);
      this.buffers.push(buffer);
      return buffer;
    }

    endOfStream() {
      this.readyState = 'ended';
    }

    open() {
      this.readyState = 'open';
      this.dispatchEvent(new Event('sourceopen'));
    }
  };
}

export class FakeWebSocket {
  static made = [];

  constructor(url) {
    this.url = url;
    this.binaryType = 'blob';
    this.closed = false;
    FakeWebSocket.made.push(this);
  }

  receive(data) {
    this.onmessage?.({ data });
  }

  open() {
    this.onopen?.({});
  }

  // The other side closed it (a close frame with `code`, or the connection dropped).
  closedBy(code, { reason = '', wasClean = code !== 1006 } = {}) {
    this.onclose?.({ code, reason, wasClean });
  }

  close() {
    this.closed = true;
  }
}

export const fakeUrl = {
  made: 0,
  revoked: [],
  createObjectURL() {
    return `blob:fake/${++fakeUrl.made}`;
  },
  revokeObjectURL(url) {
    fakeUrl.revoked.push(url);
  },
};

export async function waitFor(condition, ms = 2000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Enough of a document for a page-rendered player's view: elements with a
// style, attributes and children; its <video>s are FakeVideos.
class FakeNode extends EventTarget {
  constructor(tag) {
    super();
    this.tagName = tag.toUpperCase();
    this.style = {};
    this.dataset = {};
    this.children = [];
    this.attributes = new Map();
  }

  append(...nodes) {
    this.children.push(...nodes);
  }

  remove() {}

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }

  getAttribute(name) {
    return this.attributes.get(name) ?? null;
  }

  removeAttribute(name) {
    this.attributes.delete(name);
  }

  getBoundingClientRect() {
    return { left: 0, top: 0, width: 0, height: 0 };
  }
}

class FakeVideoNode extends FakeVideo {
  constructor() {
    super();
    this.tagName = 'VIDEO';
    this.attributes = new Map();
  }

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
}

export function fakeDocument() {
  const doc = {
    hidden: false,
    fullscreenElement: null,
    exitFullscreen: async () => {},
    videos: [],
    createElement(tag) {
      if (tag !== 'video') return new FakeNode(tag);
      const video = new FakeVideoNode();
      doc.videos.push(video);
      return video;
    },
  };
  return doc;
}
