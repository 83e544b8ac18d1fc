// Fakes for the client's unit tests: a service that answers on some ports
// of the range over a transport of the chosen kind, scripted per command.

export class FakeService {
  constructor({ port = 33690, kinds = ['websocket', 'http', 'image'] } = {}) {
    this.port = port;
    this.kinds = new Set(kinds);
    this.requests = [];
    this.uuidCount = 0;
    this.links = new Set();
    this.answer = (request) => ({ errorCode: 0, errorModule: 0, sequence: request.sequence, uuid: request.uuid });
    this.polls = []; // resolvers of held "system.get"
    this.notifications = [];
    this.down = false;
    // Page rendering: whether the service could lay a native window over
    // the browser (an X server and the browser's window found by its title).
    this.nativePossible = true; // the service has an X display
    this.browserFoundAfter = 1; // the createWnd by which the browser's window carries the page's title (0: never)
    this.deliveryDefault = 'webrtc';
  }

  // Answers "window.createWnd" as the service does: the rendering asked for
  // (native where it cannot work: 5002), 'auto' by what is possible; the
  // page-rendering commands of a page-rendered player with 0, of a native one with 24.
  playPageProtocol() {
    let render = null;
    this.answer = (request) => {
      const base = { errorCode: 0, errorModule: 0, sequence: request.sequence, uuid: request.uuid };
      if (request.cmd === 'window.createWnd') {
        const asked = request.render ?? 'native';
        if (asked === 'native' && !this.nativePossible)
          return { ...base, errorCode: 5002, message: 'no X display: native rendering is impossible here' };
        this.createWnds = (this.createWnds ?? 0) + 1;
        const found = this.nativePossible && this.browserFoundAfter > 0 && this.createWnds >= this.browserFoundAfter;
        if (asked === 'native' && !found)
          return { ...base, errorCode: 5001, render: 'native', message: 'the browser window was not found' };
        render = asked === 'auto' ? (found ? 'native' : 'page') : asked;
        return { ...base, render, ...(render === 'page' ? { delivery: request.delivery ?? this.deliveryDefault } : {}) };
      }
      const pageOnly = ['video.setPageSize', 'video.pageInput', 'video.setDelivery', 'video.deliverySignal', 'video.deliveryReport'];
      if (pageOnly.includes(request.cmd) && render !== 'page') return { ...base, errorCode: 24 };
      return base;
    };
    return this;
  }

  // The requests of one command, in order.
  sent(cmd) {
    return this.requests.filter((r) => r.request.cmd === cmd).map((r) => r.request);
  }

  makeTransport = (kind, port) => new FakeTransport(this, kind, port);

  // A notification for the page, as the service sends it.
  notify(message) {
    for (const link of this.links) if (link.kind === 'websocket') link.onText?.(JSON.stringify(message));
    this.notifications.push(message);
    const held = this.polls.shift();
    if (held) held(JSON.stringify(this.notifications.shift()));
  }

  // The service goes away: every open link ends.
  stop() {
    this.down = true;
    for (const link of [...this.links]) link.drop();
    for (const held of this.polls.splice(0)) held(null);
  }

  start() {
    this.down = false;
  }
}

class FakeTransport {
  constructor(service, kind, port) {
    this.service = service;
    this.kind = kind;
    this.port = port;
    this.onText = null;
    this.onClose = null;
    this.open_ = false;
  }

  async open() {
    if (this.service.down || this.port !== this.service.port || !this.service.kinds.has(this.kind))
      throw new Error('nothing there');
    this.open_ = true;
    this.service.links.add(this);
  }

  async send(request) {
    if (!this.open_ && this.kind === 'websocket') throw new Error('not open');
    if (this.service.down || this.port !== this.service.port || !this.service.kinds.has(this.kind))
      throw Object.assign(new Error('refused'), { code: 'transport-closed' });
    this.service.requests.push({ kind: this.kind, request });
    let reply;
    if (request.cmd === 'system.webconnect') {
      reply = JSON.stringify({ errorCode: 0, errorModule: 0, uuid: `{page-${++this.service.uuidCount}}`, version: '1.0' });
    } else if (request.cmd === 'system.get') {
      const queued = this.service.notifications.shift();
      reply = queued ? JSON.stringify(queued) : await new Promise((resolve) => this.service.polls.push(resolve));
      if (reply === null) throw Object.assign(new Error('gone'), { code: 'transport-closed' });
    } else {
      const answer = this.service.answer(request);
      reply = typeof answer === 'string' ? answer : answer === undefined ? undefined : JSON.stringify(answer);
    }
    if (this.kind !== 'websocket') return reply ?? '';
    if (reply !== undefined) queueMicrotask(() => this.onText?.(reply));
    return undefined;
  }

  drop() {
    this.service.links.delete(this);
    if (this.open_) {
      this.open_ = false;
      this.onClose?.();
    }
  }

  close() {
    this.open_ = false;
    this.service.links.delete(this);
  }
}

