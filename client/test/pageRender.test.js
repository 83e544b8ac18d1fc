import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connect, ErrorCode, PageCode } from '../index.js';
import { DeliveryManager } from '../src/page/DeliveryManager.js';
import { FakeService } from './fakes.js';
import { FakeRTCPeerConnection, FakeVideo, FakeWebSocket, fakeMediaSource, fakeUrl, waitFor } from './pageFakes.js';

const quick = { portStart: 33686, portEnd: 33696, openTimeoutMs: 200, timeoutMs: 1000, maxReconnectDelayMs: 20 };

// A page element as far as the player needs one outside a browser: its
// box, its events, and a document with the Fullscreen API only.
function fakeElement() {
  const element = new EventTarget();
  element.clientWidth = 480;
  element.clientHeight = 270;
  element.getBoundingClientRect = () => ({ left: 100, top: 50, width: 480, height: 270 });
  element.fullscreenRequests = 0;
  element.requestFullscreen = async () => {
    element.fullscreenRequests += 1;
  };
  element.ownerDocument = { fullscreenElement: null, exitFullscreen: async () => {} };
  return element;
}

const toWindowRect = () => ({ left: 0, top: 0, width: 480, height: 270 });

async function pagePlayer(options = {}, setUp = () => {}) {
  const service = new FakeService().playPageProtocol();
  setUp(service);
  const client = await connect({ ...quick, makeTransport: service.makeTransport });
  const element = fakeElement();
  const player = await client.createPlayer(element, { toWindowRect, ...options });
  return { service, client, element, player };
}

test('createWnd asks for a rendering; the reply decides player.render and player.delivery', async () => {
  for (const [options, nativePossible, sent, render, delivery] of [
    [{}, true, { render: 'auto' }, 'native', null],
    [{}, false, { render: 'auto' }, 'page', 'webrtc'],
    [{ render: 'page' }, true, { render: 'page' }, 'page', 'webrtc'],
    [{ render: 'page', delivery: 'mse' }, true, { render: 'page', delivery: 'mse' }, 'page', 'mse'],
    [{ render: 'native' }, true, { render: 'native' }, 'native', null],
  ]) {
    const label = JSON.stringify([options, nativePossible]);
    const { service, client, player } = await pagePlayer(options, (s) => {
      s.nativePossible = nativePossible;
    });
    const create = service.sent('window.createWnd')[0];
    assert.deepEqual({ render: create.render, delivery: create.delivery }, { delivery: undefined, ...sent }, label);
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

  pointer('pointerdown', { clientX: 110, clientY: 60, button: 0, buttons: 1 });
  for (const x of [120, 130, 140]) pointer('pointermove', { clientX: x, clientY: 70, button: -1, buttons: 1 });
  await waitFor(() => inputs().length === 2);
  pointer('pointermove', { clientX: 150, clientY: 80, button: -1, buttons: 1 });
  pointer('pointerup', { clientX: 150, clientY: 80, button: 0 }); // sends the waiting move first
  pointer('wheel', { clientX: 150, clientY: 80, deltaY: 100, deltaMode: 0 });
  pointer('dblclick', { clientX: 150, clientY: 80, button: 0 });
  await waitFor(() => inputs().length === 6);
  assert.deepEqual(inputs(), [
    { type: 'press', x: 10, y: 10, button: 0 },
    { type: 'move', x: 40, y: 20, button: 0 },
    { type: 'move', x: 50, y: 30, button: 0 },
    { type: 'release', x: 50, y: 30, button: 0 },
    { type: 'wheel', x: 50, y: 30, button: 0, delta: -120 },
    { type: 'dblclick', x: 50, y: 30, button: 0 },
  ]);
  await waitFor(() => element.fullscreenRequests === 1);
  // player.fullScreen() is the page's Fullscreen API too, not the service's.
  await player.fullScreen();
  assert.equal(element.fullscreenRequests, 2);
  assert.equal(service.sent('video.fullScreen').length, 0);

  await player.destroy();
  assert.equal(service.sent('window.destroyWnd').length, 1);
  pointer('pointerdown', { clientX: 110, clientY: 60 });
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.equal(inputs().length, 6, 'no input after destroy');
  await client.close();
});

// A page's deliveries over a real client connection, with the browser's
// media objects faked.
async function deliveries({ forced = null, env = {} } = {}) {
  const service = new FakeService().playPageProtocol();
  service.nativePossible = false;
  const client = await connect({ ...quick, makeTransport: service.makeTransport });
  const videos = new Map();
  const videoFor = (wndIndex) => {
    if (!videos.has(wndIndex)) videos.set(wndIndex, new FakeVideo());
    return videos.get(wndIndex);
  };
  const manager = new DeliveryManager({
    client,
    forced,
    env: { RTCPeerConnection: FakeRTCPeerConnection, MediaSource: fakeMediaSource(), WebSocket: FakeWebSocket, URL: fakeUrl, ...env },
    videoFor,
  });
  client.on('video.onDelivery', (message) => manager.handle(message));
  const deliver = (fields) => service.notify({ cmd: 'video.onDelivery', uuid: client.uuid, wndIndex: 0, ...fields });
  const signals = () => service.sent('video.deliverySignal').map(({ wndIndex, session, type, sdp, candidate, sdpMLineIndex }) =>
    ({ wndIndex, session, type, ...(sdp ? { sdp } : { candidate, sdpMLineIndex }) }));
  const reports = () => service.sent('video.deliveryReport').map(({ wndIndex, session, state, code }) => ({ wndIndex, session, state, ...(code ? { code } : {}) }));
  const page = () => service.requests.map((r) => r.request).filter((r) => ['video.deliveryReport', 'video.setDelivery'].includes(r.cmd))
    .map((r) => (r.cmd === 'video.setDelivery' ? `setDelivery ${r.wndIndex} ${r.delivery}` : `report ${r.session} ${r.state}${r.code ? ` ${r.code}` : ''}`));
  return { service, client, manager, videoFor, deliver, signals, reports, page };
}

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

test('WebRTC pictures and sound in streams of their own: the video keeps the pictures and takes the sound', async () => {
  FakeRTCPeerConnection.made = [];
  const { client, videoFor, deliver, signals } = await deliveries();
  deliver({ session: 's1', type: 'offer', sdp: 'v=0' });
  await waitFor(() => signals().length === 1);
  const pc = FakeRTCPeerConnection.made[0];
  // Streams as a browser makes them: each holds its tracks and takes more.
  const stream = (id, track) => ({ id, tracks: [track], getTracks() { return [...this.tracks]; }, addTrack(t) { this.tracks.push(t); } });
  const pictures = { kind: 'video' };
  const sound = { kind: 'audio' };
  pc.ontrack({ track: pictures, streams: [stream('pictures', pictures)] });
  pc.ontrack({ track: sound, streams: [stream('sound', sound)] });
  const video = videoFor(0);
  assert.equal(video.srcObject.id, 'pictures');
  assert.deepEqual(video.srcObject.getTracks(), [pictures, sound]);
  await client.close();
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
