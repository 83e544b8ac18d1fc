import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connect, ErrorCode, PageCode } from '../index.js';
import { DeliveryManager } from '../src/page/DeliveryManager.js';
import { PageRenderer } from '../src/page/PageRenderer.js';
import { FakeService } from './fakes.js';
import {
  FakeClock, FakeRTCPeerConnection, FakeVideo, FakeWebSocket, fakeDocument, fakeMediaSource, fakeRtpReceiver, fakeUrl, waitFor,
} from './pageFakes.js';

const quick = { portStart: 33686, portEnd: 33696, openTimeoutMs: 200, timeoutMs: 1000, maxReconnectDelayMs: 20 };

// A page element as far as the player needs one outside a browser: its
// box, its events, and a document with the Fullscreen API only (and the
// window `view` when given: what the browser decodes).
function fakeElement(view) {
  const element = new EventTarget();
  element.clientWidth = 480;
  element.clientHeight = 270;
  element.getBoundingClientRect = () => ({ left: 100, top: 50, width: 480, height: 270 });
  element.fullscreenRequests = 0;
  element.requestFullscreen = async () => {
    element.fullscreenRequests += 1;
  };
  element.ownerDocument = { fullscreenElement: null, exitFullscreen: async () => {}, ...(view ? { defaultView: view } : {}) };
  return element;
}

const toWindowRect = () => ({ left: 0, top: 0, width: 480, height: 270 });

async function pagePlayer(options = {}, setUp = () => {}, view = undefined) {
  const service = new FakeService().playPageProtocol();
  setUp(service);
  const client = await connect({ ...quick, makeTransport: service.makeTransport });
  const element = fakeElement(view);
  const player = await client.createPlayer(element, { toWindowRect, ...options });
  return { service, client, element, player };
}

test('createWnd asks for a rendering; the reply decides player.render and player.delivery', async () => {
  // "auto" asks for a native window while the browser may still publish its
  // title, and lets the service choose only at the last attempt.
  for (const [options, nativePossible, foundAfter, sent, render, delivery] of [
    [{}, true, 1, ['native'], 'native', null],
    [{}, true, 3, ['native', 'native', 'native'], 'native', null],
    [{}, true, 0, ['native', 'native', 'native', 'native', 'auto'], 'page', 'webrtc'],
    [{}, false, 0, ['native', 'page'], 'page', 'webrtc'],
    [{ render: 'page' }, true, 1, ['page'], 'page', 'webrtc'],
    [{ render: 'page', delivery: 'mse' }, true, 1, ['page'], 'page', 'mse'],
    [{ render: 'native' }, true, 1, ['native'], 'native', null],
  ]) {
    const label = JSON.stringify([options, nativePossible, foundAfter]);
    const { service, client, player } = await pagePlayer(options, (s) => {
      s.nativePossible = nativePossible;
      s.browserFoundAfter = foundAfter;
    });
    const creates = service.sent('window.createWnd');
    assert.deepEqual(creates.map((c) => c.render), sent, label);
    const create = creates.at(-1);
    // Where the service may render into the page, the page says what it
    // decodes (nothing by MSE here, WebRTC unknown) and starts on WebRTC.
    const inPage = ['page', 'auto'].includes(create.render);
    assert.equal(create.delivery, options.delivery ?? (inPage ? 'webrtc' : undefined), label);
    assert.deepEqual(create.codecs, inPage ? { mse: [] } : undefined, label);
    assert.ok(creates.slice(0, -1).every((c) => c.codecs === undefined), label);
    assert.equal(player.render, render, label);
    assert.equal(player.delivery, delivery, label);
    // The page tells a page-rendered player its size; a native one has its window's rectangle.
    const sizes = service.sent('video.setPageSize').map(({ width, height }) => ({ width, height }));
    assert.deepEqual(sizes, render === 'page' ? [{ width: 480, height: 270 }] : [], label);
    assert.deepEqual(create.rect, toWindowRect(), label);
    await client.close();
  }
});

test('createPlayer: native where impossible answers 5002; wrong options; a service without page rendering', async () => {
  const service = new FakeService().playPageProtocol();
  service.nativePossible = false;
  const client = await connect({ ...quick, makeTransport: service.makeTransport });
  const error = await client.createPlayer(fakeElement(), { render: 'native', toWindowRect }).catch((e) => e);
  assert.equal(error.errorCode, PageCode.NativeImpossible);
  assert.match(error.reply.message, /X display/);
  for (const options of [{ render: 'overlay' }, { delivery: 'hls' }])
    await assert.rejects(client.createPlayer(fakeElement(), { ...options, toWindowRect }), { code: ErrorCode.BadArgument });
  await client.close();

  // A service of before page rendering answers no "render": native, as always.
  const old = new FakeService();
  const oldClient = await connect({ ...quick, makeTransport: old.makeTransport });
  const player = await oldClient.createPlayer(fakeElement(), { toWindowRect });
  assert.equal(player.render, 'native');
  await oldClient.close();
});

test('page mode: mouse over the element goes to the player, moves once a frame; double click is full screen', async () => {
  const { service, client, element, player } = await pagePlayer({ render: 'page' });
  const pointer = (type, fields) => element.dispatchEvent(Object.assign(new Event(type), { button: 0, buttons: 0, ...fields }));
  const inputs = () => service.sent('video.pageInput').map(({ type, x, y, button, delta }) => ({ type, x, y, button, ...(delta !== undefined ? { delta } : {}) }));

  pointer('pointerdown', { clientX: 110, clientY: 60, button: 0, buttons: 1, pointerType: 'mouse' });
  pointer('mousedown', { clientX: 110, clientY: 60, button: 0, buttons: 1, detail: 1 });
  for (const x of [120, 130, 140]) pointer('pointermove', { clientX: x, clientY: 70, button: -1, buttons: 1 });
  await waitFor(() => inputs().length === 2);
  pointer('pointermove', { clientX: 150, clientY: 80, button: -1, buttons: 1 });
  pointer('pointerup', { clientX: 150, clientY: 80, button: 0 }); // sends the waiting move first
  pointer('wheel', { clientX: 150, clientY: 80, deltaY: 100, deltaMode: 0 });
  // A double click: its second press is the player's double click, then the release.
  pointer('mousedown', { clientX: 150, clientY: 80, button: 0, buttons: 1, detail: 2 });
  pointer('pointerup', { clientX: 150, clientY: 80, button: 0 });
  pointer('dblclick', { clientX: 150, clientY: 80, button: 0 });
  await waitFor(() => inputs().length === 7);
  assert.deepEqual(inputs(), [
    { type: 'press', x: 10, y: 10, button: 0 },
    { type: 'move', x: 40, y: 20, button: 0 },
    { type: 'move', x: 50, y: 30, button: 0 },
    { type: 'release', x: 50, y: 30, button: 0 },
    { type: 'wheel', x: 50, y: 30, button: 0, delta: -120 },
    { type: 'dblclick', x: 50, y: 30, button: 0 },
    { type: 'release', x: 50, y: 30, button: 0 },
  ]);
  await waitFor(() => element.fullscreenRequests === 1);
  // player.fullScreen() is the page's Fullscreen API too, not the service's.
  await player.fullScreen();
  assert.equal(element.fullscreenRequests, 2);
  assert.equal(service.sent('video.fullScreen').length, 0);

  await player.destroy();
  assert.equal(service.sent('window.destroyWnd').length, 1);
  pointer('mousedown', { clientX: 110, clientY: 60, detail: 1 });
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.equal(inputs().length, 7, 'no input after destroy');
  await client.close();
});

// The deliveries' times, as documented: the browser's first ICE candidate
// must come within 0.5 s of the answer, ICE connect within 5 s, the media
// socket open within 5 s, and the first picture come within 10 s of either.
const kGatherMs = 500;
const kConnectMs = 5000;
const kOpenMs = 5000;
const kFirstPictureMs = 10000;
const kMseFirstPictureMs = 10000;

// A page's deliveries over a real client connection, with the browser's
// media objects and the deliveries' clock faked.
const kCodecs = { webrtc: ['h264', 'vp8'], mse: ['h264'] };
async function deliveries({ forced = null, env = {} } = {}) {
  const clock = new FakeClock();
  const service = new FakeService().playPageProtocol();
  service.nativePossible = false;
  const client = await connect({ ...quick, makeTransport: service.makeTransport });
  const videos = new Map();
  const videoFor = (wndIndex) => {
    if (!videos.has(wndIndex)) videos.set(wndIndex, new FakeVideo());
    return videos.get(wndIndex);
  };
  const changes = [];
  const manager = new DeliveryManager({
    client,
    forced,
    codecs: kCodecs,
    env: { RTCPeerConnection: FakeRTCPeerConnection, MediaSource: fakeMediaSource(), WebSocket: FakeWebSocket, URL: fakeUrl, timers: clock, ...env },
    videoFor,
    onChange: (wndIndex, state) => changes.push({ wndIndex, state }),
  });
  client.on('video.onDelivery', (message) => manager.handle(message));
  // Closed with the client, as a player's are: no delivery's timer outlives the test.
  const close = client.close.bind(client);
  client.close = () => {
    manager.closeAll();
    return close();
  };
  const deliver = (fields) => service.notify({ cmd: 'video.onDelivery', uuid: client.uuid, wndIndex: 0, ...fields });
  const signals = () => service.sent('video.deliverySignal').map(({ wndIndex, session, type, sdp, candidate, sdpMLineIndex }) =>
    ({ wndIndex, session, type, ...(sdp ? { sdp } : { candidate, sdpMLineIndex }) }));
  const reports = () => service.sent('video.deliveryReport').map(({ wndIndex, session, state, code }) => ({ wndIndex, session, state, ...(code ? { code } : {}) }));
  const page = () => service.requests.map((r) => r.request).filter((r) => ['video.deliveryReport', 'video.setDelivery'].includes(r.cmd))
    .map((r) => (r.cmd === 'video.setDelivery' ? `setDelivery ${r.wndIndex} ${r.delivery}` : `report ${r.session} ${r.state}${r.code ? ` ${r.code}` : ''}`));
  return { service, client, manager, videoFor, deliver, signals, reports, page, clock, changes };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 30));

test('WebRTC signalling: the answer and candidates go back under their session; stale sessions are ignored', async () => {
  FakeRTCPeerConnection.made = [];
  const { client, manager, videoFor, deliver, signals, reports } = await deliveries();
  deliver({ session: 's1', type: 'offer', sdp: 'v=0 s1' });
  await waitFor(() => signals().length === 1);
  const pc = FakeRTCPeerConnection.made[0];
  assert.deepEqual(pc.config, { iceServers: [] });
  assert.deepEqual(signals()[0], { wndIndex: 0, session: 's1', type: 'answer', sdp: 'answer to v=0 s1' });

  deliver({ session: 's1', type: 'candidate', candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMLineIndex: 0 });
  deliver({ session: 's0', type: 'candidate', candidate: 'candidate:stale', sdpMLineIndex: 0 });
  pc.gather('candidate:2 1 udp 1 127.0.0.1 6000 typ host', 0);
  await waitFor(() => signals().length === 2 && pc.added.length === 1);
  assert.deepEqual(pc.added, [{ candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMLineIndex: 0 }]);
  assert.deepEqual(signals()[1], { wndIndex: 0, session: 's1', type: 'candidate', candidate: 'candidate:2 1 udp 1 127.0.0.1 6000 typ host', sdpMLineIndex: 0 });

  // The picture: its first frame is reported once.
  const video = videoFor(0);
  pc.track({ id: 'stream-s1' });
  assert.deepEqual(video.srcObject, { id: 'stream-s1' });
  assert.equal(video.muted, true);
  video.presentFrame();
  await waitFor(() => reports().length === 1);
  assert.deepEqual(reports(), [{ wndIndex: 0, session: 's1', state: 'shown' }]);
  assert.equal(manager.stateOf(0).state, 'shown');

  // A new stream (s2): the old connection closes, s1's late messages go nowhere.
  deliver({ session: 's2', type: 'offer', sdp: 'v=0 s2' });
  await waitFor(() => signals().length === 3);
  const pc2 = FakeRTCPeerConnection.made[1];
  assert.equal(pc.closed, true);
  assert.equal(video.srcObject, null);
  assert.deepEqual(signals()[2], { wndIndex: 0, session: 's2', type: 'answer', sdp: 'answer to v=0 s2' });
  deliver({ session: 's1', type: 'candidate', candidate: 'candidate:late', sdpMLineIndex: 0 });
  deliver({ session: 's1', type: 'offer', sdp: 'v=0 s1 again' });
  pc.gather('candidate:from-closed', 0);
  // An end of s2 closes it; nothing of s1 or s2 comes back after.
  deliver({ session: 's2', type: 'ended' });
  await waitFor(() => manager.stateOf(0) === null);
  deliver({ session: 's2', type: 'offer', sdp: 'v=0 s2 again' });
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.equal(pc2.closed, true);
  assert.equal(FakeRTCPeerConnection.made.length, 2);
  assert.deepEqual([pc.added.length, pc2.added.length, signals().length], [1, 0, 3]);
  await client.close();
});

test('WebRTC: the pictures and the sound in different streams both play in the one video', async () => {
  FakeRTCPeerConnection.made = [];
  const { client, videoFor, deliver } = await deliveries();
  deliver({ session: 's1', type: 'offer', sdp: 'v=0' });
  await waitFor(() => FakeRTCPeerConnection.made.length === 1);
  const pc = FakeRTCPeerConnection.made[0];
  const stream = (id, ...tracks) => ({ id, addTrack: (track) => tracks.push(track), getTracks: () => [...tracks] });
  const pictures = { kind: 'video' };
  const sound = { kind: 'audio' };
  const first = stream('pictures', pictures);
  pc.ontrack({ track: pictures, streams: [first] });
  pc.ontrack({ track: sound, streams: [stream('sound', sound)] });
  const video = videoFor(0);
  assert.equal(video.srcObject, first);
  assert.deepEqual(video.srcObject.getTracks(), [pictures, sound]);
  await client.close();
});

test('WebRTC: a browser that gathers no candidate of its own fails with 110 at once; else ICE has its time, then the first picture', async () => {
  const local = 'candidate:1 1 udp 2122260223 192.168.1.5 40000 typ host';
  // The offer, answered: the browser gathers from then on.
  const offer = async ({ deliver, signals }) => {
    deliver({ session: 's1', type: 'offer', sdp: 'v=0' });
    await waitFor(() => signals().length === 1);
  };
  const pc = () => FakeRTCPeerConnection.made.at(-1);
  const gather = () => pc().gather(local);
  const advance = (ms) => ({ clock }) => clock.advance(ms);
  const nothingYet = ({ page }) => assert.deepEqual(page(), []);
  const failed110 = ['report s1 failed 110', 'setDelivery 0 mse'];
  for (const [label, steps, expected, message, shownAtFirst = true] of [
    // A machine whose only network is the loopback: browsers gather nothing
    // there, and say nothing of it (Chromium stays 'gathering', Firefox 'new').
    ['no candidate in time', [offer, advance(kGatherMs - 1), nothingYet, advance(1)], failed110, new RegExp(`no ICE candidate within ${kGatherMs} ms`)],
    ['a candidate in time', [offer, advance(kGatherMs - 1), gather, advance(kConnectMs - kGatherMs - 1)], [], null],
    // A browser that says its gathering ended without a candidate fails at once.
    ['gathering complete, no candidate', [offer, () => pc().gatheringComplete()], failed110, /no ICE candidate/],
    ['the null candidate, no candidate before', [offer, () => pc().endOfCandidates()], failed110, /no ICE candidate/],
    ['only an empty end of candidates', [offer, () => pc().gather(''), () => pc().endOfCandidates()], failed110, /no ICE candidate/],
    ['a candidate of its own: no failure yet', [offer, () => pc().gather(local), () => pc().gatheringComplete()], [], null],
    ['connected before the gathering ended', [offer, () => pc().iceState('connected'), () => pc().endOfCandidates()], [], null],
    // ICE's bound: connected in time, or 110 exactly when it is over.
    ['ICE connects in time', [offer, gather, advance(kConnectMs - 1), () => pc().iceState('connected'), advance(kFirstPictureMs - 1)], [], null],
    ['ICE does not connect in time', [offer, () => pc().gather(local), ({ clock }) => clock.advance(kConnectMs - 1), ({ page }) => assert.deepEqual(page(), []), ({ clock }) => clock.advance(1)],
      failed110, new RegExp(`ICE did not connect within ${kConnectMs} ms`)],
    // Connected, but no picture comes: it does not wait for ever either.
    ['connected, no picture', [offer, () => pc().iceState('connected'), ({ clock }) => clock.advance(kFirstPictureMs)], failed110, /no picture within/],
    ['connected, the picture shown', [offer, () => pc().iceState('connected'), () => pc().track(), ({ videoFor }) => videoFor(0).presentFrame(), ({ clock }) => clock.advance(10 * kFirstPictureMs)],
      ['report s1 shown'], null],
    // A tab in the background shows no picture: its time waits until it can.
    ['no picture while it cannot show', [offer, () => pc().iceState('connected'), ({ clock }) => clock.advance(3 * kFirstPictureMs), ({ page }) => assert.deepEqual(page(), []),
      ({ canShow }) => { canShow.value = true; }, ({ clock }) => clock.advance(kFirstPictureMs)], failed110, /no picture within/, false],
  ]) {
    FakeRTCPeerConnection.made = [];
    const canShow = { value: shownAtFirst };
    const context = await deliveries({ env: { canShow: () => canShow.value } });
    for (const step of steps) await step({ ...context, canShow });
    await waitFor(() => context.page().length >= expected.length);
    await settle();
    assert.deepEqual(context.page(), expected, label);
    if (message) {
      assert.match(context.manager.stateOf(0).message, message, label);
      assert.equal(pc().closed, true, label);
    }
    await context.client.close();
  }
});

test('fallback: WebRTC fails, the page reports 110 and asks for MSE; MSE fails too, and it stops', async () => {
  FakeRTCPeerConnection.made = [];
  const { client, deliver, page, manager } = await deliveries({ env: { MediaSource: fakeMediaSource({ supported: false }) } });
  deliver({ session: 's1', type: 'offer', sdp: 'v=0' });
  await waitFor(() => FakeRTCPeerConnection.made.length === 1);
  FakeRTCPeerConnection.made[0].iceState('failed');
  await waitFor(() => page().length === 2);
  assert.deepEqual(page(), ['report s1 failed 110', 'setDelivery 0 mse']);
  assert.equal(FakeRTCPeerConnection.made[0].closed, true);
  deliver({ session: 's2', type: 'media', token: 'ab'.repeat(16), mime: 'video/mp4; codecs="avc1.42c01f"' });
  await waitFor(() => page().length === 3);
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.deepEqual(page(), ['report s1 failed 110', 'setDelivery 0 mse', 'report s2 failed 112']);
  assert.deepEqual(manager.stateOf(0), { delivery: 'mse', session: 's2', state: 'failed', code: 112, message: 'Media Source Extensions refuse video/mp4; codecs="avc1.42c01f"' });
  // A new stream in the sub-window may try both again.
  manager.resetFailures(0);
  deliver({ session: 's3', type: 'offer', sdp: 'v=0' });
  await waitFor(() => FakeRTCPeerConnection.made.length === 2);
  FakeRTCPeerConnection.made[1].iceState('failed');
  await waitFor(() => page().length === 5);
  assert.deepEqual(page().slice(3), ['report s3 failed 110', 'setDelivery 0 mse']);
  await client.close();
});

test('a forced delivery does not fall back; no RTCPeerConnection is a WebRTC failure', async () => {
  for (const [forced, env, message, expected] of [
    ['webrtc', { RTCPeerConnection: undefined }, { type: 'offer', sdp: 'v=0' }, 'report s1 failed 110'],
    ['mse', { MediaSource: fakeMediaSource({ supported: false }) }, { type: 'media', token: 't', mime: 'video/mp4' }, 'report s1 failed 112'],
    [null, { RTCPeerConnection: undefined }, { type: 'offer', sdp: 'v=0' }, 'report s1 failed 110|setDelivery 0 mse'],
  ]) {
    const { client, deliver, page } = await deliveries({ forced, env });
    deliver({ session: 's1', ...message });
    const lines = expected.split('|');
    await waitFor(() => page().length === lines.length);
    await new Promise((resolve) => setTimeout(resolve, 30));
    assert.deepEqual(page(), lines, String(forced));
    await client.close();
  }
});

test('MSE: the media socket, one append at a time, the live edge, a decode error falls back to WebRTC', async () => {
  FakeWebSocket.made = [];
  const MediaSource = fakeMediaSource();
  const { client, deliver, videoFor, page, reports, manager } = await deliveries({ env: { MediaSource } });
  const token = '0123456789abcdef0123456789abcdef';
  deliver({ session: 'm1', type: 'media', token, mime: 'video/mp4; codecs="avc1.42c01f"' });
  await waitFor(() => FakeWebSocket.made.length === 1);
  const socket = FakeWebSocket.made[0];
  assert.equal(socket.url, `ws://127.0.0.1:${client.port}/media/${encodeURIComponent(client.uuid)}/${token}`);
  assert.equal(socket.binaryType, 'arraybuffer');
  const video = videoFor(0);
  assert.match(video.src, /^blob:/);

  // Fragments before the source opened wait; then one append at a time.
  const chunks = [1, 2, 3, 4].map((n) => new Uint8Array([n]).buffer);
  socket.receive(chunks[0]);
  socket.receive(chunks[1]);
  const source = MediaSource.made[0];
  source.open();
  const buffer = source.buffers[0];
  assert.equal(buffer.mime, 'video/mp4; codecs="avc1.42c01f"');
  assert.deepEqual(buffer.appended, [chunks[0]]);
  socket.receive(chunks[2]);
  assert.equal(buffer.appended.length, 1, 'no append while one is under way');
  buffer.finish([]);
  assert.deepEqual(buffer.appended, [chunks[0], chunks[1]]);
  // Playback lags 1 s behind the newest picture: it jumps to the edge.
  buffer.finish([[0, 1]]);
  assert.equal(video.currentTime, 0.95);
  assert.deepEqual(buffer.appended, chunks.slice(0, 3));
  // Far behind the start of the buffer: the old part is removed before the next append.
  socket.receive(chunks[3]);
  video.currentTime = 14.98;
  buffer.finish([[0, 15]]);
  assert.deepEqual(buffer.removed.map(([s, e]) => [s, Math.round(e * 100) / 100]), [[0, 4.98]]);
  assert.equal(buffer.appended.length, 3);
  buffer.finish([[4.98, 15]]);
  assert.deepEqual(buffer.appended, chunks);

  video.presentFrame();
  await waitFor(() => reports().length === 1);
  assert.deepEqual(reports(), [{ wndIndex: 0, session: 'm1', state: 'shown' }]);

  // The browser cannot decode it: 111, then WebRTC; the socket and the source go.
  video.fail(3);
  await waitFor(() => page().length === 3);
  assert.deepEqual(page(), ['report m1 shown', 'report m1 failed 111', 'setDelivery 0 webrtc']);
  assert.equal(socket.closed, true);
  assert.equal(video.src, '');
  assert.equal(manager.stateOf(0).code, 111);
  await client.close();
});

test('teardown: closing all deliveries closes connections and sockets', async () => {
  FakeRTCPeerConnection.made = [];
  FakeWebSocket.made = [];
  const { client, manager, deliver } = await deliveries();
  deliver({ wndIndex: 0, session: 'a', type: 'offer', sdp: 'v=0' });
  deliver({ wndIndex: 1, session: 'b', type: 'media', token: 't', mime: 'video/mp4' });
  await waitFor(() => FakeRTCPeerConnection.made.length === 1 && FakeWebSocket.made.length === 1);
  manager.closeAll();
  assert.equal(FakeRTCPeerConnection.made[0].closed, true);
  assert.equal(FakeWebSocket.made[0].closed, true);
  assert.deepEqual([manager.stateOf(0), manager.stateOf(1)], [null, null]);
  await client.close();
});

test('MSE: the socket must open and the first picture come in time; a close other than 1000 is a failure', async () => {
  const media = ({ deliver }) => deliver({ session: 'm1', type: 'media', token: 't', mime: 'video/mp4' });
  const socket = () => FakeWebSocket.made.at(-1);
  const open = () => socket().open();
  const advance = (ms) => ({ clock }) => clock.advance(ms);
  const nothingYet = ({ page }) => assert.deepEqual(page(), []);
  const shown = ({ videoFor }) => videoFor(0).presentFrame();
  const failed112 = ['report m1 failed 112', 'setDelivery 0 webrtc'];
  for (const [label, steps, expected, message, shownAtFirst = true] of [
    ['the socket does not open', [media, advance(kOpenMs - 1), nothingYet, advance(1)], failed112, new RegExp(`did not open within ${kOpenMs} ms`)],
    ['open, no picture', [media, advance(kOpenMs - 1), open, advance(kMseFirstPictureMs - 1), nothingYet, advance(1)], failed112, /no picture within/],
    ['open, the picture shown', [media, open, shown, advance(10 * kMseFirstPictureMs)], ['report m1 shown'], null],
    ['no picture while it cannot show', [media, open, advance(3 * kMseFirstPictureMs), nothingYet, ({ canShow }) => { canShow.value = true; }, advance(kMseFirstPictureMs)],
      failed112, /no picture within/, false],
    // The service refuses a socket it cannot bind with 1008, cleanly.
    ['refused (1008)', [media, open, () => socket().closedBy(1008, { reason: 'unknown token' })], failed112, /closed \(1008: unknown token\)/],
    ['dropped (1006)', [media, open, () => socket().closedBy(1006)], failed112, /closed \(1006\)/],
    ['going away (1001)', [media, open, shown, () => socket().closedBy(1001)], ['report m1 shown', ...failed112], /closed \(1001\)/],
    ['closed normally (1000)', [media, open, shown, () => socket().closedBy(1000)], ['report m1 shown'], null],
    // Closed normally before any picture: the first picture's time still ends the wait.
    ['closed normally before a picture', [media, open, () => socket().closedBy(1000), nothingYet, advance(kMseFirstPictureMs)], failed112, /no picture within/],
    ['an error on the socket', [media, () => socket().onerror()], failed112, /media socket failed/],
  ]) {
    FakeWebSocket.made = [];
    const canShow = { value: shownAtFirst };
    const context = await deliveries({ env: { canShow: () => canShow.value } });
    for (const step of steps) step({ ...context, canShow });
    await waitFor(() => context.page().length >= expected.length);
    await settle();
    assert.deepEqual(context.page(), expected, label);
    if (message) {
      assert.match(context.manager.stateOf(0).message, message, label);
      assert.equal(socket().closed, true, label);
    }
    await context.client.close();
  }
});

test('service errors: the sub-window fails with the service\'s code, unreported, and falls back once', async () => {
  const offer = (session) => ({ deliver }) => deliver({ session, type: 'offer', sdp: 'v=0' });
  const media = (session) => ({ deliver }) => deliver({ session, type: 'media', token: 't', mime: 'video/mp4' });
  const ended = (session) => ({ deliver }) => deliver({ session, type: 'ended' });
  const error = (session, delivery, code, fields = {}) => ({ deliver }) =>
    deliver({ session, type: 'error', delivery, ...(code === undefined ? {} : { code }), message: `failed with ${code}`, ...fields });
  // The page's own failure, reported, and its request for the other delivery answered.
  const iceFails = async ({ page }) => {
    FakeRTCPeerConnection.made.at(-1).iceState('failed');
    await waitFor(() => page().length === 2);
  };
  const state = (session, delivery, stateName, code) => ({ delivery, session, state: stateName, ...(code ? { code } : {}) });
  for (const [label, forced, steps, expected, last] of [
    ['the current WebRTC delivery failed', null, [offer('s1'), error('s1', 'webrtc', 107)], ['setDelivery 0 mse'], state('s1', 'webrtc', 'failed', 107)],
    ['the current MSE delivery failed', null, [media('m1'), error('m1', 'mse', 112)], ['setDelivery 0 webrtc'], state('m1', 'mse', 'failed', 112)],
    // Sessions the page never saw: the service could not start them at all.
    ['a new delivery that could not start replaces the current one', null, [offer('s1'), error('s2', 'webrtc', 25)], ['setDelivery 0 mse'], state('s2', 'webrtc', 'failed', 25)],
    ['nothing delivered yet: no codec the page decodes', null, [error('s1', 'mse', 111)], ['setDelivery 0 webrtc'], state('s1', 'mse', 'failed', 111)],
    ['a missing element', null, [error('s1', 'webrtc', 14)], ['setDelivery 0 mse'], state('s1', 'webrtc', 'failed', 14)],
    ['a code of its own', null, [error('s1', 'webrtc', 4242)], ['setDelivery 0 mse'], state('s1', 'webrtc', 'failed', 4242)],
    ['no code', null, [error('s1', 'webrtc', undefined)], ['setDelivery 0 mse'], state('s1', 'webrtc', 'failed', 107)],
    ['the delivery named by the current session', null, [offer('s1'), error('s1', undefined, 107)], ['setDelivery 0 mse'], state('s1', 'webrtc', 'failed', 107)],
    // Its "ended" follows: stale, the failure stands.
    ['ended after the error', null, [offer('s1'), error('s1', 'webrtc', 107), ended('s1')], ['setDelivery 0 mse'], state('s1', 'webrtc', 'failed', 107)],
    // Stale errors are ignored.
    ['an error of a replaced session', null, [offer('s1'), offer('s2'), error('s1', 'webrtc', 107)], [], state('s2', 'webrtc', 'connecting')],
    ['an error of an ended session', null, [offer('s1'), ended('s1'), error('s1', 'webrtc', 107)], [], null],
    // A forced delivery never falls back.
    ['forced WebRTC', 'webrtc', [offer('s1'), error('s1', 'webrtc', 107)], [], state('s1', 'webrtc', 'failed', 107)],
    ['forced MSE', 'mse', [error('s1', 'mse', 25)], [], state('s1', 'mse', 'failed', 25)],
    // Both failed: it stays failed.
    ['the service fails both', null, [offer('s1'), error('s1', 'webrtc', 107), error('s2', 'mse', 25)], ['setDelivery 0 mse'], state('s2', 'mse', 'failed', 25)],
    ['the page failed WebRTC, the service cannot start MSE', null, [offer('s1'), iceFails, ended('s1'), error('s2', 'mse', 25)],
      ['report s1 failed 110', 'setDelivery 0 mse'], state('s2', 'mse', 'failed', 25)],
    ['the same, the error before the end', null, [offer('s1'), iceFails, error('s2', 'mse', 25), ended('s1')],
      ['report s1 failed 110', 'setDelivery 0 mse'], state('s2', 'mse', 'failed', 25)],
    // The page failed it first: reported and fallen back already, nothing more.
    ['the service fails what the page failed', null, [offer('s1'), iceFails, error('s1', 'webrtc', 107)],
      ['report s1 failed 110', 'setDelivery 0 mse'], state('s1', 'webrtc', 'failed', 110)],
  ]) {
    FakeRTCPeerConnection.made = [];
    FakeWebSocket.made = [];
    const context = await deliveries({ forced });
    for (const step of steps) await step(context);
    await waitFor(() => context.page().length >= expected.length);
    await settle();
    assert.deepEqual(context.page(), expected, label);
    const now = context.manager.stateOf(0);
    assert.deepEqual(now && { delivery: now.delivery, session: now.session, state: now.state, ...(now.code ? { code: now.code } : {}) }, last, label);
    // onDelivery heard the same; what the failed delivery held is closed.
    assert.deepEqual(context.changes.at(-1), { wndIndex: 0, state: now }, label);
    if (now?.state === 'failed') {
      assert.ok([...FakeRTCPeerConnection.made, ...FakeWebSocket.made].every((made) => made.closed), label);
      if (now.code !== 110) assert.match(now.message, /failed with|delivery failed/, label);
    }
    for (const request of context.service.sent('video.setDelivery')) assert.deepEqual(request.codecs, kCodecs, label);
    await context.client.close();
  }
});

// A browser's peer connection on a machine without a network: its gathering ends with no candidate.
class noCandidates {
  createDataChannel() {}
  async createOffer() {
    return { type: 'offer', sdp: 'v=0' };
  }
  async setLocalDescription() {
    this.onicecandidate?.({ candidate: null });
  }
  close() {}
}

test('the page says what its browser decodes: createWnd starts on the delivery it can play, setDelivery carries it too', async () => {
  const mse = (entry) => fakeMediaSource({ supported: (type) => type.includes(`"${entry}`) });
  for (const [label, view, codecs, first, other] of [
    ['Chromium', { RTCRtpReceiver: fakeRtpReceiver(['video/VP8', 'video/H264']), MediaSource: mse('avc1') }, { webrtc: ['h264', 'vp8'], mse: ['h264'] }, 'webrtc', 'mse'],
    // Firefox without OpenH264: no H.264 over WebRTC; MSE first, WebRTC after it all the same.
    ['Firefox', { RTCRtpReceiver: fakeRtpReceiver(['video/VP8', 'video/VP9']), MediaSource: mse('avc1') }, { webrtc: ['vp8', 'vp9'], mse: ['h264'] }, 'mse', 'webrtc'],
    // A machine with only the loopback: the browser gathers no candidate, so WebRTC is not tried first.
    ['Chromium without a network', { RTCRtpReceiver: fakeRtpReceiver(['video/H264']), MediaSource: mse('avc1'), RTCPeerConnection: noCandidates },
      { webrtc: ['h264'], mse: ['h264'] }, 'mse', 'webrtc'],
  ]) {
    const states = [];
    const { service, client, player } = await pagePlayer({ render: 'page', onDelivery: (wndIndex, state) => states.push({ wndIndex, state }) }, () => {}, view);
    const [create] = service.sent('window.createWnd');
    assert.deepEqual({ render: create.render, delivery: create.delivery, codecs: create.codecs }, { render: 'page', delivery: first, codecs }, label);
    assert.equal(player.delivery, first, label);

    // The service cannot start the first delivery: the page falls back, reporting nothing.
    const message = 'the stream needs transcoding and 4 transcodes run already';
    service.notify({ cmd: 'video.onDelivery', uuid: client.uuid, wndIndex: 0, session: 'x1', type: 'error', code: 25, message, delivery: first });
    await waitFor(() => service.sent('video.setDelivery').length === 1);
    const [request] = service.sent('video.setDelivery');
    assert.deepEqual({ wndIndex: request.wndIndex, delivery: request.delivery, codecs: request.codecs }, { wndIndex: 0, delivery: other, codecs }, label);
    const failed = { delivery: first, session: 'x1', state: 'failed', code: 25, message };
    assert.deepEqual(player.deliveryOf(0), failed, label);
    assert.deepEqual(states.at(-1), { wndIndex: 0, state: failed }, label);
    await settle();
    assert.equal(service.sent('video.deliveryReport').length, 0, label);
    await client.close();
  }
});

test('page mode: moves without a button go only while a sub-window listens, and carry no button; drags always go', async () => {
  const { service, client, element } = await pagePlayer({ render: 'page' });
  const pointer = (type, fields) => element.dispatchEvent(Object.assign(new Event(type), { button: 0, buttons: 0, ...fields }));
  const inputs = () => service.sent('video.pageInput').map(({ cmd, uuid, sequence, ...input }) => input);
  const hover = (...xs) => {
    for (const x of xs) pointer('pointermove', { clientX: x, clientY: 60, button: -1, buttons: 0 });
  };
  const view = (...modes) => service.notify({
    cmd: 'video.onPageView', uuid: client.uuid, width: 480, height: 270, selected: 0, cells: [],
    windows: modes.map((mouse, wndIndex) => ({ wndIndex, zoom: { x: 0, y: 0, width: 1, height: 1 }, mouse, overlay: '' })),
  });

  // Nothing listens (no view yet, then none in a mode of its own): hovers stay in the page.
  hover(110, 120);
  await settle();
  view('', '');
  hover(130);
  await settle();
  assert.deepEqual(inputs(), []);

  // Drags go with the button held, one move a frame.
  for (const [buttons, button] of [[1, 0], [4, 1], [2, 2]]) {
    pointer('pointerdown', { clientX: 110, clientY: 60, button, buttons, pointerType: 'mouse' });
    pointer('mousedown', { clientX: 110, clientY: 60, button, buttons, detail: 1 });
    pointer('pointermove', { clientX: 115, clientY: 60, button: -1, buttons });
    pointer('pointermove', { clientX: 120, clientY: 60, button: -1, buttons });
    pointer('pointerup', { clientX: 120, clientY: 60, button });
  }
  await waitFor(() => inputs().length === 9);
  assert.deepEqual(inputs().filter((input) => input.type === 'move'), [0, 1, 2].map((button) => ({ type: 'move', x: 20, y: 10, button })));

  // A sub-window draws (or zooms, or corrects a fisheye): hovers go, without "button", one a frame.
  for (const [modes, sent] of [[['', 'draw'], true], [['zoom'], true], [['', 'fisheye'], true], [['', ''], false], [[], false]]) {
    view(...modes);
    const before = inputs().length;
    hover(140, 150, 160);
    await settle();
    assert.deepEqual(inputs().slice(before), sent ? [{ type: 'move', x: 60, y: 10 }] : [], JSON.stringify(modes));
  }
  await client.close();
});

test('page mode: the first picture\'s time waits while the tab is in the background or the cell is hidden', async () => {
  const service = new FakeService().playPageProtocol();
  const client = await connect({ ...quick, makeTransport: service.makeTransport });
  await client.request('window.createWnd', { render: 'page' });
  const doc = fakeDocument();
  const element = Object.assign(fakeElement(), { ownerDocument: doc, style: {}, append() {} });
  const clock = new FakeClock();
  FakeWebSocket.made = [];
  const renderer = new PageRenderer(client, element, { env: { timers: clock, MediaSource: fakeMediaSource(), WebSocket: FakeWebSocket, URL: fakeUrl } });
  await renderer.start();
  const view = (hidden1) => service.notify({
    cmd: 'video.onPageView', uuid: client.uuid, width: 480, height: 270, selected: 0, windows: [],
    cells: [{ wndIndex: 0, x: 0, y: 0, width: 240, height: 270, hidden: false }, { wndIndex: 1, x: 240, y: 0, width: 240, height: 270, hidden: hidden1 }],
  });
  const page = () => service.requests.map((r) => r.request).filter((r) => ['video.deliveryReport', 'video.setDelivery'].includes(r.cmd))
    .map((r) => (r.cmd === 'video.setDelivery' ? `setDelivery ${r.wndIndex} ${r.delivery}` : `report ${r.session} ${r.state} ${r.code}`));
  view(true);
  for (const wndIndex of [0, 1]) service.notify({ cmd: 'video.onDelivery', uuid: client.uuid, wndIndex, session: `m${wndIndex}`, type: 'media', token: 't', mime: 'video/mp4' });
  assert.equal(doc.videos.length, 2);
  for (const socket of FakeWebSocket.made) socket.open();

  doc.hidden = true;
  clock.advance(3 * kMseFirstPictureMs);
  await settle();
  assert.deepEqual(page(), []);
  // In view again: the shown cell's time runs out; the hidden cell's waits on.
  doc.hidden = false;
  clock.advance(kMseFirstPictureMs);
  await waitFor(() => page().length === 2);
  await settle();
  assert.deepEqual(page(), ['report m0 failed 112', 'setDelivery 0 webrtc']);
  view(false);
  clock.advance(kMseFirstPictureMs);
  await waitFor(() => page().length === 4);
  assert.deepEqual(page().slice(2), ['report m1 failed 112', 'setDelivery 1 webrtc']);
  renderer.close();
  await client.close();
});
