// The page side of a page-rendered player: tells the player the element's
// size ("video.setPageSize", again whenever it changes), draws what
// "video.onPageView" describes, plays the sub-windows' deliveries
// ("video.onDelivery") in the cells' videos, sends the mouse over the
// element ("video.pageInput") and puts the element in full screen on a
// double click.

import { DeliveryManager } from './DeliveryManager.js';
import { PageView } from './PageView.js';
import { PointerInput } from './PointerInput.js';

export class PageRenderer {
  // `forced`: the delivery the page forced ('webrtc', 'mse') or null;
  // `codecs`: what the browser decodes (browserCodecs), for "video.setDelivery".
  constructor(client, element, { forced = null, codecs = null, env = {}, onDelivery = () => {} } = {}) {
    this._client = client;
    this._element = element;
    this._doc = element.ownerDocument ?? null;
    this._win = this._doc?.defaultView ?? globalThis;
    const win = this._win;
    this._pageView = new PageView(element);
    this._deliveries = new DeliveryManager({
      client,
      forced,
      codecs,
      env: {
        RTCPeerConnection: win.RTCPeerConnection,
        MediaSource: win.MediaSource,
        WebSocket: win.WebSocket,
        URL: win.URL,
        // A tab in the background and a hidden cell present no picture.
        canShow: (wndIndex) => !this._doc?.hidden && this._pageView.cellShown(wndIndex),
        ...env,
      },
      videoFor: (wndIndex) => this._pageView.videoFor(wndIndex),
      onChange: (wndIndex, state) => {
        this._pageView.setActive(wndIndex, !!state && state.state !== 'failed');
        onDelivery(wndIndex, state);
      },
    });
    this._sentSize = null;
    this._frame = 0;
    this._closed = false;
    this._cleanups = [];
  }

  get deliveries() {
    return this._deliveries;
  }

  async start() {
    const client = this._client;
    const win = this._win;
    const mine = (handler) => (message) => {
      if (!this._closed && (message.uuid === undefined || message.uuid === client.uuid)) handler(message);
    };
    this._subscribe('video.onPageView', mine((view) => this._pageView.apply(view)));
    this._subscribe('video.onDelivery', mine((message) => this._deliveries.handle(message)));
    // The service forgets a lost connection's deliveries; a new connection gets new ones.
    this._subscribe('disconnected', () => this._deliveries.closeAll());

    const requestFrame = win.requestAnimationFrame?.bind(win);
    const cancelFrame = win.cancelAnimationFrame?.bind(win);
    const input = new PointerInput(this._element, {
      send: (input) => client.request('video.pageInput', input).catch(() => {}),
      box: () => this._pageView.box(),
      view: () => this._pageView.view,
      hover: () => this._pageView.wantsHover(),
      dblclick: () => this.toggleFullScreen().catch(() => {}),
      requestFrame,
      cancelFrame,
    });
    this._cleanups.push(() => input.close());
    if (typeof win.ResizeObserver === 'function') {
      const resize = new win.ResizeObserver(() => this._scheduleSize());
      resize.observe(this._element);
      this._cleanups.push(() => resize.disconnect());
    }
    await this.sendSize();
  }

  // After a reconnection: the service knows nothing of this page any more.
  async restart() {
    this._deliveries.closeAll();
    this._sentSize = null;
    await this.sendSize();
  }

  // The element's size, when it differs from the last one sent.
  async sendSize() {
    if (this._closed) return;
    const size = this._pageView.size();
    this._pageView.layout();
    if (this._sentSize && this._sentSize.width === size.width && this._sentSize.height === size.height) return;
    if (!(size.width > 0 && size.height > 0)) return;
    this._sentSize = size;
    await this._client.request('video.setPageSize', { width: size.width, height: size.height });
  }

  _scheduleSize() {
    if (this._frame || this._closed) return;
    const win = this._win;
    const next = win.requestAnimationFrame?.bind(win) ?? ((fn) => setTimeout(fn, 16));
    this._frame = next(() => {
      this._frame = 0;
      this.sendSize().catch(() => {});
    });
  }

  // The page's Fullscreen API on the element, in or out.
  async toggleFullScreen() {
    const doc = this._doc;
    if (!doc) return;
    if (doc.fullscreenElement === this._element) await doc.exitFullscreen?.();
    else await this._element.requestFullscreen?.();
  }

  _subscribe(name, handler) {
    this._client.on(name, handler);
    this._cleanups.push(() => this._client.off(name, handler));
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    if (this._frame) (this._win.cancelAnimationFrame ?? clearTimeout)(this._frame);
    this._frame = 0;
    for (const cleanup of this._cleanups.splice(0)) cleanup();
    this._deliveries.closeAll();
    this._pageView.close();
  }
}
