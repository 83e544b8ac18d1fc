// The deliveries of a page-rendered player's sub-windows: one per playing
// sub-window, made from "video.onDelivery" notifications (WebRTC offers and
// candidates, MSE media announcements, ends). Each has a session; messages
// of a session that is not the sub-window's current one are stale and
// ignored. The page reports the first picture shown and its own failures
// ("video.deliveryReport"); the service's failures come as "error"
// notifications (and reach the application as a stream "error" event
// already, so the page reports nothing for them). After either the page
// asks for the other delivery ("video.setDelivery") once, unless the page
// forced one.

import { kDeliveries, nextDelivery } from './deliveryFallback.js';
import { PageCode } from './pageCodes.js';
import { MseDelivery } from './MseDelivery.js';
import { WebRtcDelivery } from './WebRtcDelivery.js';

export class DeliveryManager {
  // `client`: the connection (request, port, uuid); `forced`: 'webrtc',
  // 'mse' or null; `codecs`: what the browser decodes (browserCodecs), sent
  // along with "video.setDelivery"; `env`: RTCPeerConnection, MediaSource,
  // WebSocket, URL (the page's own by default), `timers` ({ setTimeout,
  // clearTimeout }), `canShow(wndIndex)` (whether the page can present the
  // sub-window's pictures now) and the deliveries' times when not their
  // own defaults: webrtcGatherMs, webrtcConnectMs, mseOpenMs, firstPictureMs;
  // `videoFor(wndIndex)`: the sub-window's <video>; `onChange(wndIndex,
  // state)` is told of every change.
  constructor({ client, forced = null, codecs = null, env = {}, videoFor, onChange = () => {} }) {
    this._client = client;
    this._forced = forced;
    this._codecs = codecs;
    this._env = env;
    this._videoFor = videoFor;
    this._onChange = onChange;
    this._current = new Map(); // wndIndex -> { session, delivery, handle, state, code, message }
    this._retired = new Map(); // wndIndex -> Set(session)
    this._failed = new Map(); // wndIndex -> Set(delivery) failed for the sub-window's stream
  }

  // What the sub-window's delivery is: { delivery, session, state, code?,
  // message? } (state 'connecting', 'shown', 'failed'), or null.
  stateOf(wndIndex) {
    const entry = this._current.get(wndIndex);
    if (!entry) return null;
    const { delivery, session, state, code, message } = entry;
    return { delivery, session, state, ...(code ? { code, message } : {}) };
  }

  // A new stream in the sub-window (or in all of them): both deliveries may be tried again.
  resetFailures(wndIndex) {
    if (wndIndex === undefined) this._failed.clear();
    else this._failed.delete(wndIndex);
  }

  handle(message) {
    const wndIndex = Number(message.wndIndex);
    const session = String(message.session ?? '');
    if (!Number.isInteger(wndIndex) || !session) return;
    if (this._retired.get(wndIndex)?.has(session)) return;
    const entry = this._current.get(wndIndex);
    const current = entry?.session === session ? entry : null;
    switch (message.type) {
      case 'offer':
        if (current && current.delivery === 'webrtc') current.handle.offer(message.sdp);
        else if (!current) this._start(wndIndex, session, 'webrtc', (handle) => handle.offer(message.sdp));
        break;
      case 'candidate':
        if (current && current.delivery === 'webrtc') current.handle.candidate(message.candidate, message.sdpMLineIndex);
        break;
      case 'media':
        if (!current) this._start(wndIndex, session, 'mse', null, message);
        break;
      case 'ended':
        if (current) this._end(wndIndex);
        break;
      case 'error':
        this._serviceError(wndIndex, session, current, message);
        break;
      default:
        break;
    }
  }

  closeAll() {
    for (const wndIndex of [...this._current.keys()]) this._end(wndIndex);
  }

  _start(wndIndex, session, delivery, then, media) {
    this._end(wndIndex);
    const video = this._videoFor(wndIndex);
    const entry = { session, delivery, handle: null, state: 'connecting' };
    this._current.set(wndIndex, entry);
    const live = () => this._current.get(wndIndex) === entry;
    const failed = (code, message) => {
      if (live() && entry.state !== 'failed') this._fail(wndIndex, entry, code, message);
    };
    const shown = () => {
      if (!live() || entry.state !== 'connecting') return;
      entry.state = 'shown';
      this._report({ wndIndex, session, state: 'shown' });
      this._onChange(wndIndex, this.stateOf(wndIndex));
    };
    const env = this._env;
    const timing = {
      timers: env.timers,
      ...(env.firstPictureMs ? { firstPictureMs: env.firstPictureMs } : {}),
      ...(env.canShow ? { canShow: () => env.canShow(wndIndex) } : {}),
    };
    if (!video) {
      entry.handle = { close() {}, offer() {}, candidate() {} };
      this._fail(wndIndex, entry, delivery === 'webrtc' ? 110 : 112, 'the sub-window has no video element');
      return;
    }
    if (delivery === 'webrtc') {
      entry.handle = new WebRtcDelivery({
        video,
        RTCPeerConnection: env.RTCPeerConnection,
        ...timing,
        ...(env.webrtcGatherMs ? { gatherMs: env.webrtcGatherMs } : {}),
        ...(env.webrtcConnectMs ? { connectMs: env.webrtcConnectMs } : {}),
        signal: (signal) => {
          if (live()) this._request('video.deliverySignal', { wndIndex, session, ...signal });
        },
        failed,
        shown,
      });
    } else {
      const client = this._client;
      entry.handle = new MseDelivery({
        video,
        mime: media.mime,
        url: `ws://127.0.0.1:${client.port}/media/${encodeURIComponent(client.uuid)}/${encodeURIComponent(media.token ?? '')}`,
        MediaSource: env.MediaSource,
        WebSocket: env.WebSocket,
        URL: env.URL,
        ...timing,
        ...(env.mseOpenMs ? { openMs: env.mseOpenMs } : {}),
        failed,
        shown,
      });
    }
    this._onChange(wndIndex, this.stateOf(wndIndex));
    then?.(entry.handle);
  }

  // The sub-window's delivery ends: its session is retired.
  _end(wndIndex) {
    const entry = this._current.get(wndIndex);
    if (!entry) return;
    this._current.delete(wndIndex);
    this._retire(wndIndex, entry.session);
    entry.handle?.close();
    this._onChange(wndIndex, null);
  }

  _retire(wndIndex, session) {
    if (!this._retired.has(wndIndex)) this._retired.set(wndIndex, new Set());
    const sessions = this._retired.get(wndIndex);
    sessions.add(session);
    // Only the latest few can still have messages under way.
    if (sessions.size > 16) sessions.delete(sessions.values().next().value);
  }

  // The service could not start the session's delivery, or its pipeline
  // failed. A session the page never saw (refused before its offer or
  // media) takes the sub-window's place, failed: the service ended the
  // delivery it replaces. Its later messages ("ended") are stale, so the
  // failure stands until the next delivery comes.
  _serviceError(wndIndex, session, current, message) {
    // The page failed it first: reported, and the other delivery asked for.
    if (current?.state === 'failed') return;
    const delivery = kDeliveries.includes(message.delivery) ? message.delivery : current?.delivery;
    // Nothing to fall back from without knowing which delivery failed.
    if (!delivery) return;
    const code = Number.isInteger(message.code) && message.code > 0 ? message.code : PageCode.DeliveryFailed;
    const text = typeof message.message === 'string' && message.message ? message.message : `the service's ${delivery} delivery failed (${code})`;
    let entry = current;
    if (!entry) {
      this._end(wndIndex);
      entry = { session, delivery, handle: null, state: 'connecting' };
      this._current.set(wndIndex, entry);
    }
    entry.delivery = delivery;
    this._retire(wndIndex, session);
    this._fail(wndIndex, entry, code, text, { report: false });
  }

  // `report`: whether the service is to be told (a failure of the page's
  // own); the service's own failures it knows.
  async _fail(wndIndex, entry, code, message, { report = true } = {}) {
    entry.state = 'failed';
    entry.code = code;
    entry.message = message;
    // The failed delivery shows nothing more; its session stays current, so
    // that its late messages are ignored until the next one comes.
    entry.handle?.close();
    if (!this._failed.has(wndIndex)) this._failed.set(wndIndex, new Set());
    const failed = this._failed.get(wndIndex);
    failed.add(entry.delivery);
    this._onChange(wndIndex, this.stateOf(wndIndex));
    if (report) await this._report({ wndIndex, session: entry.session, state: 'failed', code, message });
    const next = nextDelivery(entry.delivery, failed, this._forced);
    if (next && this._current.get(wndIndex) === entry)
      await this._request('video.setDelivery', { wndIndex, delivery: next, ...(this._codecs ? { codecs: this._codecs } : {}) });
  }

  _report(report) {
    return this._request('video.deliveryReport', report);
  }

  _request(cmd, args) {
    return this._client.request(cmd, args).catch(() => null);
  }
}
