// Stand-ins for the browser's media objects in the page-rendering tests:
// a <video>, RTCPeerConnection, MediaSource with its SourceBuffer, and the
// media WebSocket. Each records what the client did with it.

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

// A MediaSource class whose isTypeSupported answers `supported`.
export function fakeMediaSource({ supported = true } = {}) {
  return class FakeMediaSource extends EventTarget {
    static made = [];
    static isTypeSupported() {
      return supported;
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
