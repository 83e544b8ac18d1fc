// Video in the page, end to end: the client library's players (createPlayer
// with render 'auto', 'page', 'native') in Chromium and in Firefox ESR (as
// Debian ships it: no OpenH264, so no H.264 in its WebRTC) against the built
// service and the RTSP test camera, the pictures read back by pixels from
// the page's own screenshots. On a headless Weston with no X server at all
// (the service on its own choice of platform, the browsers native Wayland
// clients), on Weston with XWayland, and on Xvfb with openbox; all in a
// network namespace with only the loopback (plus, where a test makes one, a
// veth pair with both ends inside it). Run by ctest (tests/e2e/run.sh);
// skipped where Weston, Chromium or Xvfb is missing, Firefox's tests where
// Firefox is.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { firefoxExecutable, launchFirefox } from './firefox.mjs';
import { artifacts, buildDir, hasExecutable, near, startCamera, startPages, Service, freePort, startX, waitFor } from './harness.mjs';
import { decodePng } from './png.mjs';
import { averageColour, capture, elementBox, isolateNetwork, startBrowser, startService, startWeston } from './wayland.mjs';

const installed = hasExecutable('weston') && hasExecutable('chromium');
const isolation = installed ? await isolateNetwork() : null;
const built = ['porthole', 'testcamera'].every((name) => fs.existsSync(`${buildDir}/${name}`));
const skip = !installed ? 'weston or chromium is not installed (scripts/install-e2e-deps.sh installs them)'
  : !isolation.isolated ? isolation.reason
    : !built ? `the service or the test camera is not built in ${buildDir}` : false;
const skipXWayland = skip || (hasExecutable('Xwayland') ? false : 'Xwayland is not installed (scripts/install-e2e-deps.sh installs it)');
const skipX11 = skip || (hasExecutable('Xvfb') && hasExecutable('openbox') ? false
  : 'Xvfb or openbox is not installed (scripts/install-e2e-deps.sh installs them)');
const firefoxMissing = hasExecutable(firefoxExecutable) ? false
  : 'firefox-esr is not installed (scripts/install-e2e-deps.sh installs it)';
const kBrowsers = ['chromium', 'firefox'];

// The camera's streams: forwarded as they come (H.264), or transcoded (H.265).
const kStreams = ['red=h264,FF0000,none', 'blue=h265,0000FF,none', 'green=h264,00FF00,none'];
const kRed = [255, 0, 0];
const kBlue = [0, 0, 255];
const kGreen = [0, 255, 0];
const kYellow = [255, 255, 0];
const kShape = [255, 0, 255];
// Coded pictures are not their colour to the last bit.
const kTolerance = 48;
const kPlayMs = 30000;
// Where WebRTC cannot connect the first picture is due within 1.5 s of
// play (by MSE); the bound leaves room for a loaded two-core machine. A
// forwarded stream (H.264) starts at the camera's next key frame: its bound
// adds the test camera's key-frame interval (1 s).
const kNoWebRtcFirstPictureMs = 3000;
const kCameraKeyIntervalMs = 1000;

// ---- the page and its player ------------------------------------------------

// A tab with the test page, from `host` (127.0.0.1 or localhost: two origins
// of one server). `init` runs in the page before its scripts.
async function openPage(browser, pages, { host = '127.0.0.1', init } = {}) {
  const page = await browser.context.newPage();
  if (init) await page.addInitScript(init);
  await page.goto(pages.url('pagevideo.html', host));
  await page.waitForFunction(() => document.body.dataset.ready === 'yes');
  return page;
}

// Firefox (firefox.mjs) with the test page, a browser of its own per page,
// behind the calls of a Chromium page that the helpers here make. `env`: a
// Wayland session's (Firefox then one of its clients) or none with
// `display`, an X display. `init` runs in the page once it is loaded (before
// any player is made).
async function openFirefox(pages, { display, env, host = '127.0.0.1', init } = {}) {
  const browser = await launchFirefox({ display, env: env ? { ...env, MOZ_ENABLE_WAYLAND: '1' } : {} });
  try {
    await browser.goto(pages.url('pagevideo.html', host));
    await browser.waitForFunction(() => document.body.dataset.ready === 'yes');
    if (init) await browser.evaluate(init);
  } catch (error) {
    await browser.close();
    throw error;
  }
  return {
    browser,
    evaluate: (fn, arg) => browser.evaluate(fn, arg),
    // One page per browser: always in front.
    bringToFront: async () => {},
    // The page's viewport as Firefox paints it (WebDriver BiDi's
    // browsingContext.captureScreenshot), as capture() answers for Chromium.
    async capture(name) {
      const png = await browser.screenshot();
      if (name) {
        fs.mkdirSync(artifacts, { recursive: true });
        fs.writeFileSync(path.join(artifacts, `${name}.png`), png);
      }
      const image = decodePng(png);
      return { ...image, scale: image.width / await browser.evaluate(() => window.innerWidth) };
    },
    close: () => browser.close(),
  };
}

// A page in browser `name` ('chromium', 'firefox'): Chromium's in
// `chromium` (a browser of the test's), Firefox's in a browser of its own,
// a client of the Weston session `desktop`.
const openPageIn = (name, { chromium, pages, desktop, init }) => (name === 'firefox'
  ? openFirefox(pages, { env: desktop.env, init })
  : openPage(chromium, pages, { init }));

// Connects the page to `service` and makes its player: { uuid, render, delivery }.
async function startPlayer(page, service, options = {}) {
  const { uuid, transport } = await page.evaluate((port) => e2e.connect(port), service.port);
  assert.equal(transport, 'websocket');
  return { uuid, ...await page.evaluate((o) => e2e.createPlayer(o), options) };
}

const videoOf = (wndIndex) => `#video .porthole-page [data-wnd-index="${wndIndex}"] video`;

// Numbered pictures in the artifacts folder, per scenario.
function shooter(prefix) {
  let n = 0;
  return (what) => `pagevideo-${prefix}-${String(++n).padStart(2, '0')}-${what}`;
}

// `promise`, or an error after `ms`.
function within(ms, promise, what) {
  let timer;
  return Promise.race([promise, new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  })]).finally(() => clearTimeout(timer));
}

// The page's picture now. Its tab comes to the front first: a tab behind
// another makes no pictures, and its screenshot waits for one.
async function screenshot(page, name) {
  await page.bringToFront();
  return within(10000, page.capture ? page.capture(name) : capture(page, name), 'a screenshot');
}

// How long sub-window `wndIndex` took from play (`playedAt`, the page's
// clock) to its first picture shown, by the delivery that showed it:
// { ms, delivery, tried } (`tried`: every delivery state it went through).
async function firstPicture(page, wndIndex, playedAt) {
  const states = await waitFor(async () => {
    const all = await page.evaluate((w) => e2e.deliveryStates.filter((s) => s.wndIndex === w), wndIndex);
    return all.some((s) => s.state === 'shown' && s.at >= playedAt) ? all : null;
  }, kPlayMs, `the first picture of sub-window ${wndIndex}`);
  const shown = states.find((s) => s.state === 'shown' && s.at >= playedAt);
  return {
    ms: Math.round(shown.at - playedAt),
    delivery: shown.delivery,
    tried: states.filter((s) => s.at >= playedAt).map((s) => `${s.delivery}:${s.state}${s.code ? `:${s.code}` : ''}`),
  };
}

// The colour the page shows in sub-window `wndIndex`'s picture now.
async function cellColour(page, wndIndex, name) {
  const box = await elementBox(page, videoOf(wndIndex));
  if (box.width < 8 || box.height < 8) return null;
  return averageColour(await screenshot(page, name), box, { inset: Math.min(box.width, box.height) / 4 });
}

// Polls screenshots until sub-window `wndIndex` shows `colour`; the last
// picture is kept as `name`.
async function expectColour(page, wndIndex, colour, name, ms = kPlayMs) {
  let last = null;
  try {
    await waitFor(async () => {
      last = await cellColour(page, wndIndex, name).catch(() => null);
      return last && near(last, colour, kTolerance);
    }, ms, `${JSON.stringify(colour)} in sub-window ${wndIndex}`);
  } catch {
    const deliveries = await page.evaluate(() => e2e.deliveryStates.slice(-6)).catch(() => null);
    assert.fail(`${name}: sub-window ${wndIndex} shows ${JSON.stringify(last)}, expected ${JSON.stringify(colour)}; `
      + `deliveries ${JSON.stringify(deliveries)}`);
  }
}

// Polls until sub-window `wndIndex` no longer shows `colour`.
async function expectGone(page, wndIndex, colour, name, ms = 10000) {
  await waitFor(async () => {
    const seen = await cellColour(page, wndIndex, name).catch(() => null);
    return !seen || !near(seen, colour, kTolerance);
  }, ms, `${JSON.stringify(colour)} to leave sub-window ${wndIndex}`);
}

// How many pixels of `box` (CSS pixels) are near `colour`.
function countNear(image, box, colour, tolerance = 40) {
  const s = image.scale;
  let count = 0;
  for (let y = Math.max(0, Math.floor(box.y * s)); y < Math.min(image.height, Math.ceil((box.y + box.height) * s)); ++y)
    for (let x = Math.max(0, Math.floor(box.x * s)); x < Math.min(image.width, Math.ceil((box.x + box.width) * s)); ++x) {
      const i = (y * image.width + x) * 4;
      if (near([image.data[i], image.data[i + 1], image.data[i + 2]], colour, tolerance)) ++count;
    }
  return count;
}

const eventSeen = (page, event, wndIndex) => page.evaluate(
  ([e, w]) => e2e.events.some((m) => m.event === e && (w === undefined || m.wndIndex === w)), [event, wndIndex]);

// ---- the service as the system sees it ---------------------------------------

// Threads GLib and GStreamer start once for the whole process, on first
// use, and keep: not counted (one of each) among the service's threads.
const kProcessWide = ['GstSystemClock', 'gmain', 'gdbus', 'dconf worker', 'pool-spawner'];

// The service's threads (but the process-wide ones), open descriptors and UDP sockets.
function resources(pid) {
  const sockets = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    const target = (() => {
      try {
        return fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        return '';
      }
    })();
    const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
    if (inode) sockets.add(inode);
  }
  let udp = 0;
  for (const table of ['udp', 'udp6']) {
    const lines = fs.readFileSync(`/proc/${pid}/net/${table}`, 'latin1').split('\n').slice(1).filter(Boolean);
    for (const line of lines) if (sockets.has(line.trim().split(/\s+/)[9])) ++udp;
  }
  const names = fs.readdirSync(`/proc/${pid}/task`).map((task) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
    } catch {
      return '?';
    }
  }).sort();
  const threads = names.length - kProcessWide.filter((name) => names.includes(name)).length;
  return { threads, fds: fs.readdirSync(`/proc/${pid}/fd`).length, udp, names: names.join(',') };
}

// A file the service wrote is there, of its kind (its first bytes), and
// decodes to its end (gst-launch-1.0 with decodebin).
function checkMediaFile(file, kind) {
  assert.ok(fs.existsSync(file), `${file} is not there`);
  const bytes = fs.readFileSync(file);
  assert.ok(bytes.length > 1000, `${file}: ${bytes.length} bytes`);
  if (kind === 'jpeg') assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff], `${file} is no JPEG`);
  if (kind === 'mp4') assert.equal(bytes.toString('latin1', 4, 8), 'ftyp', `${file} is no MP4`);
  if (!hasExecutable('gst-launch-1.0')) return;
  const decoded = spawnSync('gst-launch-1.0', ['-q', 'filesrc', `location=${file}`, '!', 'decodebin', '!', 'fakesink'],
    { encoding: 'utf8', timeout: 30000 });
  assert.equal(decoded.status, 0, `${file} does not decode: ${decoded.stderr}`);
}

// ---- Weston without X ----------------------------------------------------------

describe('Weston without X: the page renders the players', { skip }, () => {
  let pages, weston, desktop, service, camera, browser;
  const shot = shooter('wayland');

  before(async () => {
    pages = await startPages();
    weston = await startWeston();
    // Firefox's window under Weston's kiosk shell stays hidden to its pages
    // (document.hidden, a few animation frames a second, nothing painted
    // but for a screenshot): its pictures would come when a screenshot
    // paints them. Its own session has Weston's desktop shell, where it is
    // shown as on a desktop; the service needs no compositor for the page.
    if (!firefoxMissing) desktop = await startWeston({ shell: 'desktop-shell.so' });
    // In a namespace with only the loopback Chromium gathers ICE candidates
    // only where it may list the machine's interfaces: where the page may
    // use the camera (as a page that talks to cameras usually may).
    browser = await startBrowser(weston);
    for (const host of ['127.0.0.1', 'localhost'])
      await browser.context.grantPermissions(['camera', 'microphone'], { origin: new URL(pages.url('', host)).origin });
    service = await startService(weston);
    camera = await startCamera(kStreams);
  });

  after(async () => {
    await browser?.stop();
    await service?.stop();
    camera?.stop();
    await weston?.stop();
    await desktop?.stop();
    pages?.close();
  });

  describe('H.264 and H.265 side by side, shapes, snapshots and recordings, and nothing left after the page', () => {
    let page, baseline;

    test('"native" is refused where there is no X display; "auto" renders in the page', async () => {
      assert.equal(fs.readdirSync('/tmp/.X11-unix').length, 0, 'no X server is there');
      baseline = resources(service.process.pid);
      page = await openPage(browser, pages);
      await page.evaluate((port) => e2e.connect(port), service.port);
      const refused = await page.evaluate(() => e2e.error(e2e.createPlayer({ render: 'native' })));
      assert.equal(refused?.errorCode, 5002, JSON.stringify(refused));
      assert.match(String(refused.reply?.message ?? ''), /\S/, 'the reply says why');
      const { render, delivery } = await page.evaluate(() => e2e.createPlayer({ render: 'auto' }));
      assert.equal(render, 'page');
      assert.equal(delivery, 'webrtc');
    });

    test('a 2x2 layout: H.264 in cell 0 and H.265 in cell 1, each in its colour', async () => {
      await page.evaluate(() => e2e.player.setLayout(4));
      await waitFor(() => page.evaluate(() => document.querySelectorAll('#video .porthole-page [data-wnd-index]').length >= 4),
        10000, 'the four cells');
      await page.evaluate(([red, blue]) => Promise.all([
        e2e.player.play(red, { wndIndex: 0 }), e2e.player.play(blue, { wndIndex: 1 })]), [camera.url('red'), camera.url('blue')]);
      await expectColour(page, 0, kRed, shot('h264-red'));
      await expectColour(page, 1, kBlue, shot('h265-blue'));
      // The cells are a 2x2 grid over the 640x360 element (the player's
      // margins and borders between them).
      const element = await elementBox(page, '#video');
      for (const [wndIndex, column, row] of [[0, 0, 0], [1, 1, 0], [2, 0, 1], [3, 1, 1]]) {
        const cell = await elementBox(page, `#video .porthole-page [data-wnd-index="${wndIndex}"]`);
        const quarter = { x: element.x + column * element.width / 2, y: element.y + row * element.height / 2 };
        assert.ok(cell.x >= quarter.x && cell.x + cell.width <= quarter.x + element.width / 2
          && cell.y >= quarter.y && cell.y + cell.height <= quarter.y + element.height / 2
          && cell.width > element.width / 2 - 16 && cell.height > element.height / 2 - 16, `cell ${wndIndex}: ${JSON.stringify(cell)}`);
      }
      for (const wndIndex of [0, 1]) {
        assert.ok(await eventSeen(page, 'playing', wndIndex), `the playing event of sub-window ${wndIndex}`);
        const state = await page.evaluate((w) => e2e.player.deliveryOf(w), wndIndex);
        assert.equal(state?.state, 'shown', JSON.stringify(state));
        assert.equal(state.delivery, 'webrtc', JSON.stringify(state));
      }
    });

    test('a colour switched in the camera reaches the cell', async () => {
      await camera.command('color red FFFF00');
      await expectColour(page, 0, kYellow, shot('h264-yellow'));
      await expectColour(page, 1, kBlue, shot('h265-still-blue'), 5000);
    });

    test('a shape set by command is drawn over the picture', async () => {
      const box = await elementBox(page, videoOf(0));
      assert.equal(countNear(await screenshot(page, shot('no-shape')), box, kShape), 0, 'a shape before any was set');
      await page.evaluate(() => e2e.client.request('video.setRectInfo', {
        wndIndex: 0, rects: [{ x: 0.2, y: 0.2, width: 0.6, height: 0.6, color: 'FF00FF', lineWidth: 6 }],
      }));
      let seen = 0;
      await waitFor(async () => (seen = countNear(await screenshot(page, shot('shape')), box, kShape)) > 100,
        10000, 'the rectangle over the picture').catch(() => assert.fail(`${seen} pixels of the shape`));
      // The middle of the picture stays the picture.
      const middle = { x: box.x + box.width * 0.4, y: box.y + box.height * 0.4, width: box.width * 0.2, height: box.height * 0.2 };
      assert.ok(near(averageColour(await screenshot(page), middle), kYellow, kTolerance), 'the picture inside the rectangle');
      await page.evaluate(() => e2e.client.request('video.clearShapeByType', { wndIndex: 0, shapeType: 'all' }));
      await waitFor(async () => countNear(await screenshot(page, shot('shape-cleared')), box, kShape) === 0, 10000, 'the shape to go');
    });

    test('stopped, the picture goes; played again, it comes back', async () => {
      await page.evaluate(() => e2e.player.stop({ wndIndex: 0 }));
      await expectGone(page, 0, kYellow, shot('stopped'));
      await page.evaluate((url) => e2e.player.play(url, { wndIndex: 0 }), camera.url('red'));
      await expectColour(page, 0, kYellow, shot('played-again'));
    });

    test('a snapshot and a recording are written by the service', async () => {
      const snapshot = await page.evaluate(() => e2e.player.capture({ wndIndex: 1 }));
      assert.equal(snapshot.wndIndex, 1);
      assert.deepEqual([snapshot.width, snapshot.height], [320, 240]);
      checkMediaFile(snapshot.filepath, 'jpeg');

      const recording = await page.evaluate(() => e2e.player.startRecording({ wndIndex: 0 }));
      assert.equal(recording.format, 'mp4');
      // Two fragments (one a second) are written before the recording stops.
      const fragments = () => (fs.existsSync(recording.filepath)
        ? fs.readFileSync(recording.filepath).toString('latin1').split('moof').length - 1 : 0);
      await waitFor(() => fragments() >= 2, 20000, 'two fragments of the recording');
      await page.evaluate(() => e2e.player.stopRecording({ wndIndex: 0 }));
      await waitFor(() => eventSeen(page, 'recorded', 0), 20000, 'the recorded event');
      checkMediaFile(recording.filepath, 'mp4');
    });

    test('the page closed, the service keeps nothing for it', async () => {
      assert.ok(resources(service.process.pid).threads > baseline.threads, 'the players run threads of their own');
      await page.close();
      let now;
      await waitFor(() => {
        now = resources(service.process.pid);
        return now.threads <= baseline.threads && now.udp <= baseline.udp && now.fds <= baseline.fds;
      }, 45000, 'the service to let go of the page').catch(() =>
        assert.fail(`after the page: ${JSON.stringify(now)}, before it: ${JSON.stringify(baseline)}`));
    });
  });

  // Firefox ESR as Debian ships it, a native Wayland client of a Weston
  // beside the first (no X at all): its WebRTC decodes no H.264, so its page starts
  // the player on MSE, where the H.264 camera is forwarded and the H.265 one
  // transcoded to H.264; WebRTC is never tried. Here, with only the
  // loopback, WebRTC could not connect either: the first pictures are due
  // within 1.5 s of play. (The camera's "red" is yellow by now: green.)
  test('Firefox, a Wayland client, "auto": a 2x2 layout by MSE from the start, H.264 and H.265 each in its colour',
    { skip: firefoxMissing }, async (t) => {
      const page = await openFirefox(pages, { env: desktop.env });
      try {
        assert.equal(await page.evaluate(() => document.visibilityState), 'visible');
        const { render, delivery } = await startPlayer(page, service);
        assert.equal(render, 'page');
        assert.equal(delivery, 'mse');
        await page.evaluate(() => e2e.player.setLayout(4));
        await waitFor(() => page.evaluate(() => document.querySelectorAll('#video .porthole-page [data-wnd-index]').length >= 4),
          10000, 'the four cells');
        const played = await page.evaluate(([green, blue]) => Promise.all([e2e.play(green, 0), e2e.play(blue, 1)]),
          [camera.url('green'), camera.url('blue')]);
        await expectColour(page, 0, kGreen, shot('firefox-h264-green'));
        await expectColour(page, 1, kBlue, shot('firefox-h265-blue'));
        for (const [wndIndex, forwarded] of [[0, true], [1, false]]) {
          const first = await firstPicture(page, wndIndex, played[wndIndex]);
          t.diagnostic(`sub-window ${wndIndex}: first picture ${first.ms} ms after play (${first.tried.join(', ')})`);
          assert.deepEqual(first.tried, ['mse:connecting', 'mse:shown']);
          const bound = kNoWebRtcFirstPictureMs + (forwarded ? kCameraKeyIntervalMs : 0);
          assert.ok(first.ms < bound, `the first picture came ${first.ms} ms after play`);
          const state = await page.evaluate((w) => e2e.player.deliveryOf(w), wndIndex);
          assert.equal(state?.delivery, 'mse', JSON.stringify(state));
          assert.equal(state.state, 'shown', JSON.stringify(state));
          assert.ok(await eventSeen(page, 'playing', wndIndex), `the playing event of sub-window ${wndIndex}`);
        }
        // Both as H.264 (the page's MSE says it could take H.265 too).
        const media = await page.evaluate(() => e2e.deliveryMessages.filter((m) => m.type === 'media'));
        assert.deepEqual(media.map((m) => m.wndIndex).sort(), [0, 1], JSON.stringify(media));
        for (const { mime } of media) assert.match(mime, /codecs="avc1\./, JSON.stringify(media));
      } finally {
        await page.close();
      }
    });

  // WebRTC that cannot work, two ways: a browser that gathers no ICE
  // candidate of its own (here one without the site's camera permission,
  // which then may list no interface of a machine with only the loopback;
  // ICE never connects), and a page without RTCPeerConnection (a policy or
  // an extension). Chromium has no switch that takes WebRTC away: neither
  // --disable-blink-features=RTCPeerConnection nor
  // --force-webrtc-ip-handling-policy=disable_non_proxied_udp stops it on
  // the loopback. The client's probe finds the first before any delivery
  // and starts on MSE; without RTCPeerConnection it tries WebRTC, reports
  // the failure (110) and asks for MSE.
  for (const { how, ownBrowser = false, init } of [
    { how: 'the browser gathers no candidate', ownBrowser: true },
    { how: 'no RTCPeerConnection in the page', init: () => { delete window.RTCPeerConnection; } },
  ]) {
    test(`WebRTC off (${how}): the player falls back to MSE, the same pictures, the first within 1.5 s`, async (t) => {
      const own = ownBrowser ? await startBrowser(weston) : null;
      const page = await openPage(own ?? browser, pages, { init });
      try {
        await startPlayer(page, service);
        const playedAt = await page.evaluate((url) => e2e.play(url, 0), camera.url('blue'));
        const first = await firstPicture(page, 0, playedAt);
        t.diagnostic(`first picture ${first.ms} ms after play (${first.tried.join(', ')})`);
        assert.equal(first.delivery, 'mse', JSON.stringify(first));
        // A browser without a candidate of its own is found out before the first delivery: MSE at once.
        if (ownBrowser) assert.deepEqual(first.tried, ['mse:connecting', 'mse:shown']);
        assert.ok(first.ms < kNoWebRtcFirstPictureMs, `the first picture came ${first.ms} ms after play`);
        await expectColour(page, 0, kBlue, shot(`mse-${own ? 'no-candidate' : 'no-webrtc'}`));
        const state = await page.evaluate(() => e2e.player.deliveryOf(0));
        assert.equal(state.delivery, 'mse', JSON.stringify(state));
        assert.equal(state.state, 'shown');
        if (!ownBrowser) {
          const tried = await page.evaluate(() => e2e.deliveryStates.map((s) => `${s.delivery}:${s.state}`));
          assert.ok(tried.includes('webrtc:failed'), `WebRTC tried first: ${tried.join(', ')}`);
          assert.deepEqual(first.tried.slice(0, 2), ['webrtc:connecting', 'webrtc:failed:110'], first.tried.join(', '));
          assert.ok(await page.evaluate(() => e2e.events.some((e) => e.event === 'error' && e.errorCode === 110)),
            'the failure came back as an error event with code 110');
        }
      } finally {
        await page.close();
        await own?.stop();
      }
    });
  }

  // WebRTC as a browser has it by default: no loopback flag, no camera
  // permission, a network interface of its own (a veth pair, both ends in
  // this namespace: nothing can leave). The browser
  // gathers candidates on that interface only (its address hidden behind an
  // mDNS name), the service only on the loopback; the browser's checks from
  // its interface reach the service's loopback candidates and the answers
  // come back on the machine, so WebRTC connects without MSE. Chromium
  // "auto" (H.265 transcoded to H.264); Firefox with WebRTC forced (its
  // "auto" is MSE): its WebRTC has no H.264, so the service sends the H.264
  // camera as VP8. Firefox pairs none of its host candidates with a loopback
  // one (its ICE refuses such pairs), so it cannot connect to the service's
  // loopback candidates: left to do until the service offers it something
  // it pairs with.
  for (const { name, forced, stream, colour, codec, todo } of [
    { name: 'chromium', stream: 'blue', colour: kBlue, codec: 'video/H264' },
    { name: 'firefox', forced: 'webrtc', stream: 'green', colour: kGreen, codec: 'video/VP8',
      todo: 'Firefox pairs no host candidate of its own with the service\'s loopback candidates' },
  ]) {
    test(`WebRTC without browser flags or permissions (${name}${forced ? ', forced' : ''}): the browser's own interface reaches the loopback`,
      { skip: name === 'firefox' && firefoxMissing, todo }, async (t) => {
        const link = ['pv0', 'pv1'];
        try {
          execFileSync('ip', ['link', 'add', link[0], 'type', 'veth', 'peer', 'name', link[1]]);
        } catch {
          t.skip('no veth pair can be made here');
          return;
        }
        let own = null;
        let page = null;
        try {
          execFileSync('ip', ['addr', 'add', '10.77.0.1/24', 'dev', link[0]]);
          for (const name of link) execFileSync('ip', ['link', 'set', name, 'up']);
          // A browser without the site's camera permission gathers only on the
          // interface of the default route (none: no candidate at all), as a
          // desktop has one.
          execFileSync('ip', ['route', 'add', 'default', 'dev', link[0]]);
          if (name === 'chromium') own = await startBrowser(weston, { loopback: false });
          page = await openPageIn(name, { chromium: own, pages, desktop });
          assert.ok(await page.evaluate(() => e2e.keepPeers()), 'the page has RTCPeerConnection');
          await startPlayer(page, service, forced ? { delivery: forced } : {});
          const playedAt = await page.evaluate((url) => e2e.play(url, 0), camera.url(stream));
          const state = await waitFor(() => page.evaluate(() => {
            const now = e2e.player.deliveryOf(0);
            return now?.state === 'shown' || now?.state === 'failed' ? now : null;
          }), kPlayMs, 'the delivery to show its picture or fail');
          assert.equal(state.delivery, 'webrtc', JSON.stringify(state));
          assert.equal(state.state, 'shown', JSON.stringify(state));
          await expectColour(page, 0, colour, shot(`webrtc-default-${name}`));
          const first = await firstPicture(page, 0, playedAt);
          t.diagnostic(`first picture ${first.ms} ms after play (${first.tried.join(', ')})`);
          assert.deepEqual(first.tried, ['webrtc:connecting', 'webrtc:shown']);
          assert.deepEqual(await page.evaluate(() => e2e.videoCodecs()), [codec]);
        } finally {
          await page?.close();
          await own?.stop();
          execFileSync('ip', ['link', 'del', link[0]]);
        }
      });
  }

  // WebRTC forced where it cannot connect (only the loopback, no camera
  // permission for Chromium): the browser finds no ICE candidate of its own,
  // and the sub-window fails with 110 soon after the answer instead of
  // waiting for ICE's time-out; a forced delivery is never replaced by MSE.
  for (const name of kBrowsers) {
    test(`WebRTC forced where it cannot connect (${name}): the sub-window fails with 110 at once, no MSE follows`,
      { skip: name === 'firefox' && firefoxMissing }, async (t) => {
        const own = name === 'chromium' ? await startBrowser(weston) : null;
        const page = await openPageIn(name, { chromium: own, pages, desktop });
        try {
          await startPlayer(page, service, { delivery: 'webrtc' });
          const playedAt = await page.evaluate((url) => e2e.play(url, 0), camera.url('red'));
          const failed = await waitFor(() => page.evaluate(
            () => e2e.deliveryStates.find((s) => s.wndIndex === 0 && s.state === 'failed')), 20000, 'the delivery to fail');
          const ms = Math.round(failed.at - playedAt);
          t.diagnostic(`failed ${ms} ms after play: ${failed.message}`);
          assert.equal(failed.delivery, 'webrtc', JSON.stringify(failed));
          assert.equal(failed.code, 110, JSON.stringify(failed));
          assert.ok(ms < kNoWebRtcFirstPictureMs, `failed ${ms} ms after play, not before ICE's time-out`);
          await waitFor(() => eventSeen(page, 'error', 0), 5000, 'the error event');
          assert.ok(await page.evaluate(() => e2e.events.some((e) => e.event === 'error' && e.errorCode === 110)),
            'the failure came back as an error event with code 110');
          // Nothing else comes for the sub-window: the forced delivery stays failed.
          await new Promise((resolve) => setTimeout(resolve, 1500));
          const tried = await page.evaluate(() => e2e.deliveryStates.map((s) => `${s.delivery}:${s.state}`));
          assert.deepEqual(tried, ['webrtc:connecting', 'webrtc:failed']);
          assert.deepEqual(await page.evaluate(() => e2e.player.deliveryOf(0)),
            { delivery: 'webrtc', session: failed.session, state: 'failed', code: 110, message: failed.message });
        } finally {
          await page.close();
          await own?.stop();
        }
      });
  }

  // The first page's media socket waits until the second page has tried
  // its token: a token not yet taken, so that only the origin keeps it.
  const holdMediaSockets = () => {
    const Real = window.WebSocket;
    const held = [];
    window.releaseMediaSockets = () => {
      for (const open of held.splice(0)) open();
      window.WebSocket = Real;
    };
    window.WebSocket = function WebSocket(url, protocols) {
      if (!String(url).includes('/media/')) return new Real(url, protocols);
      const socket = { binaryType: 'blob', readyState: 0, closed: false, close() { this.closed = true; this.real?.close(); } };
      held.push(() => {
        if (socket.closed) return;
        socket.real = new Real(url, protocols);
        socket.real.binaryType = socket.binaryType;
        for (const name of ['onopen', 'onmessage', 'onerror', 'onclose']) socket.real[name] = (event) => socket[name]?.(event);
      });
      return socket;
    };
    Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  };

  test('a page of another origin cannot take the first page\'s stream', async (t) => {
    const first = await openPage(browser, pages, { init: holdMediaSockets });
    const second = await openPage(browser, pages, { host: 'localhost' });
    try {
      const a = await startPlayer(first, service, { delivery: 'mse' });
      await first.evaluate((url) => e2e.player.play(url, { wndIndex: 0 }), camera.url('blue'));
      const media = await waitFor(() => first.evaluate(() => e2e.deliveryMessages.find((m) => m.type === 'media')),
        kPlayMs, 'the first page\'s media announcement');
      assert.match(media.token ?? '', /^[0-9a-f]{32}$/, JSON.stringify(media));

      const b = await startPlayer(second, service);
      assert.notEqual(b.uuid, a.uuid);
      assert.equal(await second.evaluate(() => location.origin), new URL(pages.url('', 'localhost')).origin);
      // The first page's socket, and the token under the second page's own uuid.
      for (const uuid of [a.uuid, b.uuid]) {
        const url = `ws://127.0.0.1:${service.port}/media/${encodeURIComponent(uuid)}/${media.token}`;
        const probe = await second.evaluate(([u]) => e2e.probeSocket(u, 3000), [url]);
        t.diagnostic(`${uuid === a.uuid ? 'the first page\'s uuid' : 'its own uuid'}: ${JSON.stringify(probe)}`);
        assert.equal(probe.bytes, 0, `${url}: ${JSON.stringify(probe)}`);
        assert.ok(!probe.opened || probe.closed, `${url} stayed open: ${JSON.stringify(probe)}`);
      }
      // The token is still the first page's.
      await first.evaluate(() => window.releaseMediaSockets());
      await expectColour(first, 0, kBlue, shot('origin-first'));
      // The second page's own stream: only its own notifications reach it.
      await second.evaluate((url) => e2e.player.play(url, { wndIndex: 0 }), camera.url('green'));
      await expectColour(second, 0, kGreen, shot('origin-second'));
      const uuids = await second.evaluate(() => [...new Set(e2e.deliveryMessages.map((m) => m.uuid))]);
      assert.deepEqual(uuids, [b.uuid]);
      // The first page still plays.
      await expectColour(first, 0, kBlue, shot('origin-first-still'), 5000);
    } finally {
      await first.close();
      await second.close();
    }
  });
});

// ---- Weston with XWayland --------------------------------------------------------

describe('Weston with XWayland: the service is an X client, the browser is not', { skip: skipXWayland }, () => {
  let pages, weston, service, camera, browser;
  const shot = shooter('xwayland');

  before(async () => {
    pages = await startPages();
    weston = await startWeston({ xwayland: true });
    browser = await startBrowser(weston);
    await browser.context.grantPermissions(['camera', 'microphone'], { origin: new URL(pages.url('')).origin });
    service = await startService(weston);
    camera = await startCamera(kStreams);
  });

  after(async () => {
    await browser?.stop();
    await service?.stop();
    camera?.stop();
    await weston?.stop();
    pages?.close();
  });

  test('"auto" renders in the page, and the stream plays there', async () => {
    const page = await openPage(browser, pages);
    const { render } = await startPlayer(page, service);
    assert.equal(render, 'page');
    assert.equal(fs.readFileSync(`/proc/${service.process.pid}/environ`, 'utf8').split('\0').find((v) => v.startsWith('DISPLAY=')),
      `DISPLAY=${weston.display}`);
    await page.evaluate((url) => e2e.player.play(url, { wndIndex: 0 }), camera.url('red'));
    await expectColour(page, 0, kRed, shot('red'));
    await page.close();
  });
});

// ---- X11 ------------------------------------------------------------------------

describe('X11 (Xvfb, openbox): native by choice, the page when asked', { skip: skipX11 }, () => {
  let pages, x, service, camera, browser;
  const shot = shooter('x11');

  before(async () => {
    pages = await startPages();
    x = await startX();
    service = new Service(x.display, await freePort());
    await service.start();
    camera = await startCamera(kStreams);
    const { chromium } = await import('playwright-core');
    const launched = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: false,
      env: { ...process.env, DISPLAY: x.display },
      args: ['--no-sandbox', '--disable-gpu', '--ozone-platform=x11', '--window-position=60,40', '--window-size=1000,720',
        '--no-first-run', '--disable-background-networking', '--password-store=basic',
        '--allow-loopback-in-peer-connection', '--autoplay-policy=no-user-gesture-required'],
    });
    const context = await launched.newContext({ viewport: null });
    await context.grantPermissions(['camera', 'microphone'], { origin: new URL(pages.url('')).origin });
    browser = { context, stop: () => launched.close() };
  });

  after(async () => {
    await browser?.stop().catch(() => {});
    await service?.stop();
    camera?.stop();
    x?.stop();
    pages?.close();
  });

  // Chromium starts on WebRTC (H.264), Firefox on MSE (its WebRTC has none).
  for (const [name, expected] of [['chromium', 'webrtc'], ['firefox', 'mse']]) {
    test(`"page" forced (${name}): the pictures are in the page`, { skip: name === 'firefox' && firefoxMissing }, async () => {
      const page = name === 'firefox' ? await openFirefox(pages, { display: x.display }) : await openPage(browser, pages);
      try {
        const { render, delivery } = await startPlayer(page, service, { render: 'page' });
        assert.equal(render, 'page');
        assert.equal(delivery, expected);
        await page.evaluate((url) => e2e.player.play(url, { wndIndex: 0 }), camera.url('red'));
        await expectColour(page, 0, kRed, shot(`page-red-${name}`));
        const state = await page.evaluate(() => e2e.player.deliveryOf(0));
        assert.equal(state?.delivery, expected, JSON.stringify(state));
        assert.equal(state.state, 'shown', JSON.stringify(state));
      } finally {
        await page.close();
      }
    });
  }

  test('"auto" chooses a native window', async () => {
    const page = await openPage(browser, pages);
    const { render, delivery } = await startPlayer(page, service, { render: 'auto' });
    assert.equal(render, 'native');
    assert.equal(delivery, null);
    assert.equal(await page.evaluate(() => document.querySelector('#video .porthole-page')), null);
    await page.close();
  });
});
