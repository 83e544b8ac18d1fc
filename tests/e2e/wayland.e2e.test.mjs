// The ground under the tests of video in the page: a headless Weston with
// Chromium as its Wayland client, first with no X server at all, then with
// XWayland beside it, in a network namespace with only the loopback. A page
// of four coloured boxes is read back by pixels from the browser's own
// picture of it. Run by ctest (tests/e2e/run.sh); skipped where Weston or
// Chromium is missing.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, hasExecutable, near, startCamera, startPages, waitFor } from './harness.mjs';
import {
  averageColour, capture, colourOf, elementBox, isolateNetwork, onlyLoopback, startBrowser, startService, startWeston,
} from './wayland.mjs';

const installed = hasExecutable('weston') && hasExecutable('chromium');
const isolation = installed ? await isolateNetwork() : null;
const skip = !installed ? 'weston or chromium is not installed (scripts/install-e2e-deps.sh installs them)'
  : !isolation.isolated ? isolation.reason : false;
const skipX = skip || (!hasExecutable('Xwayland') || !hasExecutable('xdotool')
  ? 'Xwayland or xdotool is not installed (scripts/install-e2e-deps.sh installs them)' : false);

const skipService = ['porthole', 'testcamera'].every((name) => fs.existsSync(path.join(buildDir, name)))
  ? false : `the service or the test camera is not built in ${buildDir}`;

const kBoxes = [
  ['#red', [255, 0, 0]],
  ['#green', [0, 200, 0]],
  ['#blue', [0, 0, 255]],
  ['#yellow', [255, 255, 0]],
];
const kWhite = [255, 255, 255];

// What the browser says of its window system on chrome://gpu.
async function windowSystem(page) {
  await page.goto('chrome://gpu');
  const text = await waitFor(() => page.evaluate(() => {
    // Every piece of text on its own line, shadow roots too.
    const parts = [];
    const walk = (root) => {
      const texts = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      while (texts.nextNode()) parts.push(texts.currentNode.data.trim());
      for (const element of root.querySelectorAll('*')) if (element.shadowRoot) walk(element.shadowRoot);
    };
    walk(document);
    const all = parts.filter(Boolean).join('\n');
    return /^Ozone platform/m.test(all) ? all : null;
  }), 20000, 'chrome://gpu to list the window system');
  return {
    ozone: /^Ozone platform\n(?::\n)?(.*)$/m.exec(text)?.[1],
    globals: /^Interfaces exposed by the Wayland compositor\n(?::\n)?(.*)$/m.exec(text)?.[1] ?? '',
  };
}

for (const { name, xwayland, skipped } of [
  { name: 'Weston without X', xwayland: false, skipped: skip },
  { name: 'Weston with XWayland', xwayland: true, skipped: skipX },
]) {
  describe(name, { skip: skipped }, () => {
    let pages, weston, browser;
    let shots = 0;
    const shotName = (what) => `${xwayland ? 'xwayland' : 'wayland'}-${String(++shots).padStart(2, '0')}-${what}`;

    before(async () => {
      pages = await startPages();
      weston = await startWeston({ xwayland });
      browser = await startBrowser(weston);
    });

    after(async () => {
      await browser?.stop();
      await weston?.stop();
      pages?.close();
    });

    test('only the loopback is there, and no X server but the session\'s own', () => {
      assert.ok(onlyLoopback(), fs.readFileSync('/proc/net/dev', 'latin1'));
      const sockets = fs.readdirSync('/tmp/.X11-unix');
      assert.deepEqual(sockets, xwayland ? [`X${weston.display.slice(1)}`] : []);
    });

    test('Chromium is a Wayland client of this Weston', async () => {
      const env = browser.environment();
      assert.equal(env.WAYLAND_DISPLAY, weston.socket);
      assert.equal(env.XDG_RUNTIME_DIR, weston.runtime);
      assert.equal((fs.statSync(weston.runtime).mode & 0o777).toString(8), '700');
      assert.equal(env.DISPLAY, xwayland ? weston.display : undefined);
      const { ozone, globals } = await windowSystem(browser.page);
      assert.equal(ozone, 'wayland');
      // A global only Weston offers.
      assert.match(globals, /weston_screenshooter/);
    });

    test('four coloured boxes are read back from the page\'s own picture', async () => {
      await browser.page.goto(pages.url('colours.html'));
      const image = await capture(browser.page, shotName('colours'));
      assert.ok(image.width > 600 && image.height > 400, `${image.width}x${image.height}`);
      for (const [selector, colour] of kBoxes) {
        const box = await elementBox(browser.page, selector);
        const seen = averageColour(image, box, { inset: 4 });
        assert.ok(near(seen, colour, 8), `${selector}: ${JSON.stringify(seen)}, expected ${JSON.stringify(colour)}`);
      }
      // Between the boxes, the page's white.
      const gap = averageColour(image, { x: 240, y: 30, width: 60, height: 360 }, { inset: 2 });
      assert.ok(near(gap, kWhite, 8), `between the boxes: ${JSON.stringify(gap)}`);
    });

    test('a change on the page is in the next picture', async () => {
      await browser.page.evaluate(() => { document.getElementById('red').style.background = '#00ffff'; });
      const seen = await colourOf(browser.page, '#red', { name: shotName('changed') });
      assert.ok(near(seen, [0, 255, 255], 8), JSON.stringify(seen));
    });

    test('the page reaches the service; the test camera is up; all on the loopback', { skip: skipService }, async () => {
      const service = await startService(weston);
      const camera = await startCamera(['red=h264,FF0000,none']);
      try {
        assert.match(camera.url('red'), /^rtsp:\/\/127\.0\.0\.1:\d+\/red$/);
        await browser.page.goto(pages.url('player.html'));
        await browser.page.waitForFunction(() => document.body.dataset.ready === 'yes');
        const got = await browser.page.evaluate((port) => e2e.connect({ portStart: port, portEnd: port + 1, timeoutMs: 15000 }), service.port);
        assert.equal(got.transport, 'websocket');
        assert.equal(got.port, service.port);
        await browser.page.evaluate(() => e2e.client.close());
      } finally {
        camera.stop();
        await service.stop();
      }
    });

    if (xwayland) {
      test('the X display answers, and the browser\'s window is not an X window', () => {
        const env = weston.clientEnv();
        const geometry = execFileSync('xdotool', ['getdisplaygeometry'], { env, encoding: 'utf8' }).trim();
        assert.equal(geometry, `${weston.width} ${weston.height}`);
        // xdotool search exits 1 when it finds nothing.
        const found = (() => {
          try {
            return execFileSync('xdotool', ['search', '--name', 'Colours'], { env, encoding: 'utf8' }).trim();
          } catch (error) {
            if (error.status === 1) return '';
            throw error;
          }
        })();
        assert.equal(found, '', 'an X window of the browser');
      });
    }
  });
}
