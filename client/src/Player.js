// A plugin window laid over a page element and kept there: Porthole finds
// the browser window by the page's uuid in its title, so the title carries
// it while the window is created; afterwards every change of the element's
// place or size (scrolling, resizing, zooming, layout) is sent as one
// "setWndGeometry" per animation frame, the window is hidden while the
// element is hidden or out of view, and page elements laid over the player
// (menus, dialogs) are cut out of the window so that they show.
//
// Where no window can be laid over the browser (Wayland), the service
// renders the player into the page instead (`render` 'page'): the element
// then holds the sub-windows' videos, and PageRenderer does the work.

import { ErrorCode, PortholeError } from './PortholeError.js';
import { overlapRect, sameRect, sameViewport, viewportInWindow, windowRect } from './windowRect.js';
import { PageRenderer } from './page/PageRenderer.js';
import { kDeliveries } from './page/deliveryFallback.js';
import { browserCodecs, firstDelivery } from './page/browserCodecs.js';
import { probeIce } from './page/iceProbe.js';

const kTitleDelayMs = 150; // the browser publishes a new title to its window
const kCreateAttempts = 5;
const kNoBrowserWindow = 5001;
const kNoNativeRendering = 5002; // the service has no X display: no window can be laid over the browser
const kRenders = ['auto', 'native', 'page'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Player {
  constructor(client, element, options = {}) {
    if (!element || typeof element.getBoundingClientRect !== 'function')
      throw new PortholeError(ErrorCode.BadArgument, 'createPlayer needs a page element');
    const render = options.render ?? 'auto';
    if (!kRenders.includes(render))
      throw new PortholeError(ErrorCode.BadArgument, `render must be one of ${kRenders.join(', ')}`);
    if (options.delivery !== undefined && !kDeliveries.includes(options.delivery))
      throw new PortholeError(ErrorCode.BadArgument, `delivery must be one of ${kDeliveries.join(', ')}`);
    this.client = client;
    this.element = element;
    this.destroyed = false;
    this._options = options;
    this._toWindowRect = options.toWindowRect ?? ((el) => windowRect(el, this._view));
    // Sent with the default rectangles: the service finds from it where the
    // viewport really lies (see windowRect.js). Not from a frame, whose
    // outer sizes are the top window's.
    this._toViewport = options.toWindowRect ? () => null
      : () => (this._view.top === this._view ? viewportInWindow(this._view) : null);
    this._viewport = null; // last viewport sent
    this._view = element.ownerDocument?.defaultView ?? globalThis;
    this._doc = element.ownerDocument ?? globalThis.document;
    this._rect = null; // last rectangle sent
    this._shown = true;
    this._intersecting = true;
    this._frame = 0;
    this._updating = null;
    this._overlays = new Map(); // element -> { round, cut }
    this._plays = new Map(); // wndIndex -> startPlay arguments, replayed after a reconnect
    this._layout = null;
    this._observers = [];
    this._listeners = [];
    this._schedule = () => this._scheduleUpdate();
    this.render = null; // 'native' or 'page', as the service chose
    this._askedRender = render;
    this._replyDelivery = null;
    this._codecs = null; // what the browser decodes, found on first need
    this._firstDelivery = null; // the delivery asked for first when the page forced none
    // Whether WebRTC can connect on this machine, asked at once where the page may render the player.
    if (render !== 'native' && options.delivery === undefined) probeIce(this._view);
    this._page = null; // PageRenderer of a page-rendered player
  }

  // The delivery a page-rendered player's streams use (the one the page
  // forced, else the service's choice, else the one the page asked to
  // start with); null when native.
  get delivery() {
    if (this.render !== 'page') return null;
    return this._options.delivery ?? this._replyDelivery ?? this._firstDelivery ?? firstDelivery(this._browserCodecs());
  }

  // { webrtc?, mse }: what the page's browser decodes, for the service.
  _browserCodecs() {
    this._codecs ??= browserCodecs(this._view);
    return this._codecs;
  }

  // One sub-window's delivery now: { delivery, session, state ('connecting',
  // 'shown', 'failed'), code?, message? }, or null (nothing delivered, or native).
  deliveryOf(wndIndex) {
    return this._page?.deliveries.stateOf(wndIndex) ?? null;
  }

  // ---- page-facing commands, thin wrappers over request ----

  play(url, args = {}) {
    const request = { ...args, url };
    // A new stream: both deliveries may be tried again.
    this._page?.deliveries.resetFailures(request.wndIndex);
    return this.client.request('video.startPlay', request).then((reply) => {
      this._plays.set(request.wndIndex ?? 'selected', request);
      return reply;
    });
  }

  stop(args = {}) {
    this._plays.delete(args.wndIndex ?? 'selected');
    return this.client.request('video.stop', args);
  }

  capture(args = {}) {
    return this.client.request('video.capture', args);
  }

  startRecording(args = {}) {
    return this.client.request('video.startSave', args);
  }

  stopRecording(args = {}) {
    return this.client.request('video.stopSave', args);
  }

  setLayout(layout) {
    this._layout = layout;
    return this.client.request('video.arrangeWindow', { layout });
  }

  // Natively the service's full screen; in the page the Fullscreen API on the element.
  fullScreen(args = {}) {
    if (this._page) return this._page.toggleFullScreen().then(() => null);
    return this.client.request('video.fullScreen', args);
  }

  // Keeps `element` visible through the plugin window where they overlap.
  addOverlay(element, { round = 0 } = {}) {
    if (this.destroyed) return Promise.reject(new PortholeError(ErrorCode.Closed, 'the player is destroyed'));
    if (!this._overlays.has(element)) {
      this._overlays.set(element, { round, cut: null });
      this._resize?.observe(element);
    }
    return this._update();
  }

  async removeOverlay(element) {
    const overlay = this._overlays.get(element);
    if (!overlay) return;
    this._overlays.delete(element);
    this._resize?.unobserve(element);
    if (overlay.cut && !this.destroyed) await this._repair(overlay);
  }

  async destroy() {
    if (this.destroyed) return;
    this.destroyed = true;
    this._detach();
    this._page?.close();
    this._page = null;
    this.client._players.delete(this);
    if (this.client.closed) return;
    await this.client.request('window.destroyWnd').catch(() => {});
  }

  // ---- creation ----

  async _create() {
    await this._createWindow();
    await this._setUp();
  }

  // Follows the element natively, or renders into it.
  async _setUp() {
    if (this.render === 'page') {
      this._detach();
      if (this._page) {
        await this._page.restart();
        return;
      }
      const options = this._options;
      this._page = new PageRenderer(this.client, this.element, {
        forced: options.delivery ?? null,
        codecs: this._browserCodecs(),
        onDelivery: options.onDelivery,
      });
      await this._page.start();
      return;
    }
    this._page?.close();
    this._page = null;
    if (!this._attached) this._attach();
    await this._update();
  }

  async _createWindow() {
    const doc = this._doc;
    const title = doc?.title;
    const options = this._options;
    try {
      // The title finds the browser window; a page rendering needs none.
      if (doc && this._askedRender !== 'page') doc.title = this.client.uuid;
      // "auto" asks for a native window as long as the browser may still
      // publish its new title (the usual time), and only then lets the
      // service choose; where it has no X display it is the page at once.
      let render = this._askedRender;
      for (let attempt = 1; ; ++attempt) {
        if (this._askedRender === 'auto' && render !== 'page')
          render = attempt < kCreateAttempts ? 'native' : 'auto';
        if (render !== 'page') await sleep(kTitleDelayMs * attempt);
        this._rect = this._toWindowRect(this.element);
        this._viewport = this._toViewport();
        // What the page decodes, and the delivery to start with (not forced:
        // the other one may follow), wherever the service may render into the page.
        const inPage = render === 'page' || render === 'auto';
        const codecs = inPage ? this._browserCodecs() : null;
        // Whether WebRTC can connect here at all is asked only where it would be the first choice.
        const ice = inPage && !options.delivery && firstDelivery(codecs) === 'webrtc' ? await probeIce(this._view) : null;
        const delivery = options.delivery ?? (inPage ? firstDelivery(codecs, ice) : null);
        this._firstDelivery = options.delivery ? null : delivery;
        try {
          const reply = await this.client.request('window.createWnd', {
            rect: this._rect,
            ...(this._viewport ? { viewport: this._viewport } : {}),
            className: options.className ?? 'Chrome',
            embed: options.embed ?? true,
            render,
            ...(delivery ? { delivery } : {}),
            ...(codecs ? { codecs } : {}),
            ...(options.pluginColor ? { pluginColor: options.pluginColor } : {}),
          });
          // A service that does not know page rendering answers no "render".
          this.render = reply?.render === 'page' ? 'page' : 'native';
          this._replyDelivery = kDeliveries.includes(reply?.delivery) ? reply.delivery : null;
          return;
        } catch (error) {
          // The browser window was not found (its title not updated yet):
          // the window the service registered is dropped and made again.
          if (this._askedRender === 'auto' && error.errorCode === kNoNativeRendering) {
            render = 'page';
            continue;
          }
          if (error.errorCode !== kNoBrowserWindow || attempt >= kCreateAttempts) throw error;
          await this.client.request('window.destroyWnd').catch(() => {});
        }
      }
    } finally {
      if (doc) doc.title = title;
    }
  }

  // After a reconnect: a new uuid, so a new window, the overlays cut again
  // and the streams played again.
  async _recreate() {
    if (this.destroyed) return;
    this._rect = null;
    this._shown = true;
    for (const overlay of this._overlays.values()) overlay.cut = null;
    await this._createWindow();
    await this._setUp();
    if (this._layout !== null) await this.client.request('video.arrangeWindow', { layout: this._layout }).catch(() => {});
    for (const request of this._plays.values()) await this.client.request('video.startPlay', request).catch(() => {});
  }

  // ---- following the element ----

  _attach() {
    this._attached = true;
    const view = this._view;
    if (typeof view.ResizeObserver === 'function') {
      this._resize = new view.ResizeObserver(this._schedule);
      this._resize.observe(this.element);
      if (this._doc?.documentElement) this._resize.observe(this._doc.documentElement);
      for (const element of this._overlays.keys()) this._resize.observe(element);
      this._observers.push(this._resize);
    }
    if (typeof view.IntersectionObserver === 'function') {
      const intersection = new view.IntersectionObserver((entries) => {
        for (const entry of entries) this._intersecting = entry.isIntersecting;
        this._scheduleUpdate();
      });
      intersection.observe(this.element);
      this._observers.push(intersection);
    }
    if (typeof view.MutationObserver === 'function' && this._doc?.body) {
      // Layout changes that move the element without resizing it.
      const mutation = new view.MutationObserver(this._schedule);
      mutation.observe(this._doc.body, { attributes: true, childList: true, subtree: true, attributeFilter: ['style', 'class', 'hidden'] });
      this._observers.push(mutation);
    }
    this._listen(view, 'scroll', { capture: true, passive: true });
    this._listen(view, 'resize', { passive: true });
    if (view.visualViewport) this._listen(view.visualViewport, 'resize', { passive: true });
    if (this._doc) this._listen(this._doc, 'visibilitychange', {});
  }

  _listen(target, type, options) {
    if (typeof target?.addEventListener !== 'function') return;
    target.addEventListener(type, this._schedule, options);
    this._listeners.push(() => target.removeEventListener(type, this._schedule, options));
  }

  _detach() {
    this._attached = false;
    for (const observer of this._observers) observer.disconnect();
    this._observers = [];
    this._resize = null;
    for (const remove of this._listeners) remove();
    this._listeners = [];
    if (this._frame) (this._view.cancelAnimationFrame ?? clearTimeout)(this._frame);
    this._frame = 0;
  }

  // Many changes in one frame make one update.
  _scheduleUpdate() {
    if (this._frame || this.destroyed) return;
    const next = this._view.requestAnimationFrame?.bind(this._view) ?? ((fn) => setTimeout(fn, 16));
    this._frame = next(() => {
      this._frame = 0;
      this._update().catch(() => {});
    });
  }

  _visible() {
    if (this._doc?.hidden) return false;
    if (!this._intersecting) return false;
    const style = this._view.getComputedStyle?.(this.element);
    if (style && (style.visibility === 'hidden' || style.display === 'none')) return false;
    const box = this.element.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  }

  // One update at a time; a change meanwhile makes one more.
  _update() {
    if (this._updating) {
      this._again = true;
      return this._updating;
    }
    this._updating = (async () => {
      try {
        do {
          this._again = false;
          await this._apply();
        } while (this._again && !this.destroyed);
      } finally {
        this._updating = null;
      }
    })();
    return this._updating;
  }

  async _apply() {
    // A page-rendered player has no window to place; page elements over it show anyway.
    if (this.destroyed || !this.client.uuid || this.render === 'page') return;
    const request = (cmd, args) => this.client.request(cmd, args);
    if (!this._visible()) {
      if (this._shown) {
        this._shown = false;
        await request('window.hideWnd');
      }
      return;
    }
    const rect = this._toWindowRect(this.element);
    const viewport = this._toViewport();
    if (!sameRect(rect, this._rect) || !sameViewport(viewport, this._viewport)) {
      const resized = !this._rect || rect.width !== this._rect.width || rect.height !== this._rect.height;
      this._rect = rect;
      this._viewport = viewport;
      await request('window.setWndGeometry', viewport ? { rect, viewport } : { rect });
      // The service refills a resized window: its cut-outs are gone.
      if (resized) for (const overlay of this._overlays.values()) overlay.cut = null;
    }
    if (!this._shown) {
      this._shown = true;
      await request('window.showWnd');
    }
    const ratio = this._view.devicePixelRatio || 1;
    const box = this.element.getBoundingClientRect();
    for (const [element, overlay] of this._overlays) {
      const style = this._view.getComputedStyle?.(element);
      const hidden = style && (style.visibility === 'hidden' || style.display === 'none');
      const cut = hidden ? null : overlapRect(box, element.getBoundingClientRect(), ratio);
      if (sameRect(cut, overlay.cut) || (!cut && !overlay.cut)) continue;
      if (overlay.cut) await this._repair(overlay);
      if (cut) {
        await request('window.cuttingPartWindow', { rect: cut, round: overlay.round });
        overlay.cut = cut;
      }
    }
  }

  async _repair(overlay) {
    const cut = overlay.cut;
    overlay.cut = null;
    await this.client.request('window.repairPartWindow', { rect: cut, round: overlay.round });
  }
}
