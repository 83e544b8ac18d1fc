// The client library in a real browser against the real service: Chromium
// (playwright-core, headful under Xvfb with openbox), the built Porthole, the
// RTSP test camera. Plugin windows are checked by pixels on pictures of the
// whole screen. Run by ctest (tests/e2e/run.sh); skipped where Xvfb or
// Chromium is missing.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  Service, boxOf, freePort, hasExecutable, near, screenshot, startCamera, startPages, startX, waitFor,
} from './harness.mjs';

const kGreen = [0, 200, 0];
const kMagenta = [255, 0, 255];
const kBlue = [0, 0, 255];
const kRed = [255, 0, 0];
const kWhite = [255, 255, 255];

const skip = !hasExecutable('Xvfb') || !hasExecutable('chromium') || !hasExecutable('openbox')
  ? 'Xvfb, openbox or chromium is not installed (scripts/install-e2e-deps.sh installs them)'
  : false;

let x, service, camera, pages, browser, context, page;
let shots = 0;

async function openPage(initScript) {
  const next = await browser.newContext({ viewport: null });
  if (initScript) await next.addInitScript(initScript);
  const opened = await next.newPage();
  await opened.goto(pages.url('player.html'));
  await opened.waitForFunction(() => document.body.dataset.ready === 'yes');
  return { context: next, page: opened };
}

function shot(name) {
  return screenshot(x.display, `${String(++shots).padStart(2, '0')}-${name}`);
}

// Where the page's green video area is on the screen, found before the
// plugin window covers it.
async function greenBox(name) {
  return waitFor(() => boxOf(shot(name), kGreen), 10000, 'the green video area');
}

function sameBox(a, b, slack = 1) {
  return !!a && !!b && ['left', 'top', 'width', 'height'].every((k) => Math.abs(a[k] - b[k]) <= slack);
}

async function expectBox(colour, expected, name) {
  let last = null;
  try {
    await waitFor(() => sameBox((last = boxOf(shot(name), colour)), expected), 10000, `${name}`);
  } catch (error) {
    assert.fail(`${name}: ${JSON.stringify(colour)} covers ${JSON.stringify(last)}, expected ${JSON.stringify(expected)}`);
  }
}

before(async () => {
  if (skip) return;
  x = await startX();
  const port = await freePort();
  service = new Service(x.display, port);
  await service.start();
  camera = await startCamera(['red=h264,FF0000,none']);
  pages = await startPages();
  const { chromium } = await import('playwright-core');
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    env: { ...process.env, DISPLAY: x.display },
    args: ['--no-sandbox', '--disable-gpu', '--ozone-platform=x11', '--window-position=60,40', '--window-size=1000,720',
      '--no-first-run', '--disable-background-networking', '--password-store=basic'],
  });
});

after(async () => {
  await browser?.close().catch(() => {});
  await service?.stop();
  camera?.stop();
  pages?.close();
  x?.stop();
});

const range = () => ({ portStart: service.port - 3, portEnd: service.port + 4, timeoutMs: 15000 });

test('a player covers its element and keeps it covered', { skip }, async () => {
  ({ context, page } = await openPage());
  const area = await greenBox('page');
  const got = await page.evaluate((r) => e2e.connect(r), range());
  assert.equal(got.transport, 'websocket');
  assert.equal(got.port, service.port);
  assert.match(got.uuid, /^\{[0-9a-f-]{36}\}$/);
  const title = await page.title();
  await page.evaluate(() => e2e.createPlayer());
  assert.equal(await page.title(), title, 'the title is given back');
  await expectBox(kMagenta, area, 'covered');

  // Scrolling moves the element: the window follows.
  await page.evaluate(() => window.scrollBy(0, 50));
  await expectBox(kMagenta, { ...area, top: area.top - 50 }, 'scrolled');

  // A resized element: the window takes its new size.
  await page.evaluate(() => { document.getElementById('video').style.width = '560px'; });
  await expectBox(kMagenta, { ...area, top: area.top - 50, width: area.width + 80 }, 'resized');

  // Scrolled out of view, the window hides; back, it shows again.
  await page.evaluate(() => window.scrollTo(0, 1500));
  await waitFor(() => !boxOf(shot('scrolled-out'), kMagenta), 10000, 'the window to hide');
  await page.evaluate(() => window.scrollTo(0, 50));
  await expectBox(kMagenta, { ...area, top: area.top - 50, width: area.width + 80 }, 'back-in-view');
});

test('a menu over the video shows through a cut-out', { skip }, async () => {
  await page.evaluate(async () => {
    const menu = document.getElementById('menu');
    menu.style.display = 'block';
    await e2e.player.addOverlay(menu);
  });
  const menu = await page.evaluate(() => {
    const r = document.getElementById('menu').getBoundingClientRect();
    return { width: r.width, height: r.height };
  });
  // The whole menu is seen: its part over the video comes through the hole.
  await waitFor(() => {
    const box = boxOf(shot('menu-open'), kBlue);
    return box && box.width === menu.width && box.height === menu.height;
  }, 10000, 'the whole menu');
  await page.evaluate(async () => {
    const menu = document.getElementById('menu');
    menu.style.display = 'none';
    await e2e.player.removeOverlay(menu);
  });
  await waitFor(() => !boxOf(shot('menu-closed'), kBlue), 10000, 'the menu to go');
});

test('camera pictures fill the element; events arrive', { skip }, async () => {
  await page.evaluate((url) => e2e.player.play(url), camera.url('red'));
  await waitFor(() => page.evaluate(() => e2e.events.some((e) => e.event === 'playing')), 15000, 'the playing event');
  // 4:3 pictures in a wider element: letterboxed, the full height.
  const covered = await waitFor(() => boxOf(shot('playing'), kRed, 40), 15000, 'red pictures');
  assert.ok(covered.width > 320 && covered.height > 240, JSON.stringify(covered));
});

test('a restarted service: the client reconnects and lays its window again', { skip }, async () => {
  await service.stop('SIGKILL');
  await waitFor(() => page.evaluate(() => e2e.lifecycle.includes('disconnected')), 10000, 'the loss to be seen');
  await service.start();
  await waitFor(() => page.evaluate(() => e2e.lifecycle.includes('reconnected')), 30000, 'the reconnection');
  // The window is back, and the stream plays again.
  await waitFor(() => boxOf(shot('reconnected'), kRed, 40), 20000, 'red pictures after the restart');
});

test('destroy uncovers the page', { skip }, async () => {
  await page.evaluate(() => e2e.player.destroy());
  await waitFor(() => {
    const s = shot('destroyed');
    return !boxOf(s, kRed, 40) && !boxOf(s, kMagenta) && boxOf(s, kGreen);
  }, 10000, 'the page to show again');
  await page.evaluate(() => e2e.client.close());
  await context.close();
});

for (const { transport, block } of [
  { transport: 'http', block: () => { delete window.WebSocket; } },
  {
    transport: 'image',
    block: () => {
      delete window.WebSocket;
      window.fetch = () => Promise.reject(new TypeError('blocked'));
    },
  },
]) {
  test(`over ${transport}: connect, request, notifications, a player`, { skip }, async () => {
    const opened = await openPage(block);
    const area = await greenBox(`${transport}-page`);
    const got = await opened.page.evaluate((r) => e2e.connect(r), range());
    assert.equal(got.transport, transport);
    const version = await opened.page.evaluate(() => e2e.client.request('window.getLocalServiceVersion'));
    assert.equal(version.localServiceVersion, '1.0.0.114');
    await opened.page.evaluate(() => e2e.createPlayer());
    await expectBox(kMagenta, area, `${transport}-covered`);
    await opened.page.evaluate((url) => e2e.player.play(url), camera.url('red'));
    // Notifications come by long polling.
    await waitFor(() => opened.page.evaluate(() => e2e.events.some((e) => e.event === 'playing')), 20000, 'the playing event');
    await opened.page.evaluate(() => e2e.client.close());
    await waitFor(() => boxOf(shot(`${transport}-closed`), kGreen), 10000, 'the page after close');
    await opened.context.close();
  });
}

test('a page of a public site is told what Local Network Access asks of it', { skip }, async () => {
  // The page's server counts as a public address, and the page is not a
  // secure context: Chromium blocks its requests to the loopback.
  const { chromium } = await import('playwright-core');
  const strict = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    env: { ...process.env, DISPLAY: x.display },
    args: ['--no-sandbox', '--disable-gpu', '--ozone-platform=x11', '--host-resolver-rules=MAP cams.example 127.0.0.1',
      `--ip-address-space-overrides=127.0.0.1:${pages.port}=public`],
  });
  try {
    const publicPage = await (await strict.newContext({ viewport: null })).newPage();
    await publicPage.goto(`http://cams.example:${pages.port}/player.html`);
    await publicPage.waitForFunction(() => document.body.dataset.ready === 'yes');
    const error = await publicPage.evaluate((r) => e2e.error(e2e.connect(r)), { ...range(), openTimeoutMs: 3000 });
    assert.equal(error?.code, 'local-network-access', JSON.stringify(error));
    assert.match(error.message, /https/);
    assert.match(error.message, /LocalNetworkAccessAllowedForUrls/);
  } finally {
    await strict.close();
  }
});
