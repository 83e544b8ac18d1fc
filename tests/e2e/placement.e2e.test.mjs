// A plugin window lies exactly over its element, in Chromium and in Firefox
// ESR (as Debian ships them, driven by browsers.mjs), on an X desktop whose
// window manager (openbox) draws title bars and on one where it draws none,
// at device scales 1 and 1.5 and page zooms of 50, 100 and 200 %. Each
// browser counts its window differently (Firefox the window manager's frame
// into its outer size, Chromium device-independent pixels that page zoom
// does not scale, rounding each of its views to device pixels on its own):
// the client's rectangle goes with the viewport's exact size and Chromium's
// outer size, and the service finds from the browser window's real size
// where the viewport lies. Checked by pixels on pictures of the whole
// screen.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { browserInstalled, launchBrowser } from './browsers.mjs';
import { Service, boxOf, freePort, hasExecutable, screenshot, startPages, startX, waitFor } from './harness.mjs';

const kGreen = [0, 200, 0];
const kMagenta = [255, 0, 255];
// The element: every edge on a whole device pixel at each scale and zoom tested.
const kElement = { left: 40, top: 32, width: 200, height: 120 };
const kZooms = [1, 0.5, 2];
// Browser windows, in the browser's own screen units: neither maximised nor
// at the screen's corner, and fitting the screen. At scale 1.5 one on whole
// device pixels and one on half pixels at both corners (37 units are 55.5
// pixels): the browser's units then enclose its window, Chromium's two
// pixels more than its X window, and its views lie where its units put them.
const kWindows = {
  1: [{ x: 37, y: 53, width: 1000, height: 700 }],
  1.5: [{ x: 36, y: 52, width: 700, height: 480 }, { x: 37, y: 53, width: 701, height: 481 }],
};

const missing = ['Xvfb', 'openbox', 'xdotool'].filter((tool) => !hasExecutable(tool));
const skip = missing.length ? `${missing.join(', ')} not installed (scripts/install-e2e-deps.sh installs them)` : false;

// openbox with no decorations for any window: browsers there have no title bar
// but their own.
const kUndecorated = `<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications><application class="*"><decor>no</decor></application></applications>
</openbox_config>
`;

const desktops = [
  {
    name: 'title bars',
    openboxArgs: [],
    browsers: [
      { name: 'firefox' },
      { name: 'chromium' }, // its own title bar: openbox draws none
      { name: 'chromium', systemTitleBar: true },
    ],
  },
  {
    name: 'no title bars',
    undecorated: true,
    browsers: [{ name: 'firefox' }, { name: 'chromium', systemTitleBar: true }],
  },
];

let shots = 0;

for (const desktop of desktops) {
  describe(`a desktop with ${desktop.name}`, { skip }, () => {
    let x, service, pages, rcFolder;

    before(async () => {
      const openboxArgs = [];
      if (desktop.undecorated) {
        rcFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'porthole-openbox-'));
        fs.writeFileSync(path.join(rcFolder, 'rc.xml'), kUndecorated);
        openboxArgs.push('--config-file', path.join(rcFolder, 'rc.xml'));
      }
      x = await startX({ openboxArgs });
      service = new Service(x.display, await freePort());
      await service.start();
      pages = await startPages();
    });

    after(async () => {
      await service?.stop();
      pages?.close();
      x?.stop();
      if (rcFolder) fs.rmSync(rcFolder, { recursive: true, force: true });
    });

    for (const setup of desktop.browsers)
      for (const scale of [1, 1.5])
        for (const window of kWindows[scale]) {
          const label = `${setup.name}${setup.systemTitleBar ? ' with the system title bar' : ''} at scale ${scale}`
            + (kWindows[scale].length > 1 ? `, window at ${window.x},${window.y}` : '');
          const notInstalled = !browserInstalled(setup.name) && `${setup.name} is not installed`;
          test(label, { skip: notInstalled }, async () => {
            await coverAtEachZoom({ x, service, pages, setup, scale, window, label });
          });
        }
  });
}

async function coverAtEachZoom({ x, service, pages, setup, scale, window, label }) {
  const env = { ...process.env, DISPLAY: x.display };
  const shot = (name) => screenshot(x.display, `placement-${String(++shots).padStart(2, '0')}-${name}`);
  const browser = await launchBrowser(setup.name, { display: x.display, scale, window, systemTitleBar: setup.systemTitleBar });
  try {
    await browser.goto(pages.url('player.html'));
    await browser.waitForFunction(() => document.body.dataset.ready === 'yes');
    const title = `placement-${shots}`;
    await browser.evaluate(({ element, title }) => {
      document.title = title;
      Object.assign(document.getElementById('video').style,
        Object.fromEntries(Object.entries(element).map(([k, v]) => [k, `${v}px`])));
    }, { element: kElement, title });
    const windowId = await waitFor(() => { try { return browser.windowId(title); } catch { return null; } }, 10000, 'the browser window');
    // Device pixels per CSS pixel at 100 %.
    const ratio = await browser.evaluate(() => devicePixelRatio);
    assert.ok(Math.abs(ratio - scale) < 1e-6, `${label}: devicePixelRatio ${ratio}`);

    // The viewport's corner on the screen, found by the element's pixels
    // before any plugin window covers it; page zoom does not move it.
    const green = await waitFor(() => {
      const box = boxOf(shot(`${setup.name}-${scale}-page`), kGreen);
      return box?.width === kElement.width * scale ? box : null;
    }, 15000, 'the element on the screen');
    const corner = { left: green.left - kElement.left * scale, top: green.top - kElement.top * scale };
    const expected = (dpr) => ({
      left: corner.left + kElement.left * dpr, top: corner.top + kElement.top * dpr,
      width: kElement.width * dpr, height: kElement.height * dpr,
    });

    const range = { portStart: service.port, portEnd: service.port + 1, timeoutMs: 15000 };
    await browser.evaluate(async (r) => { await e2e.connect(r); return true; }, range);
    await browser.evaluate(async () => e2e.createPlayer());
    for (const zoom of kZooms) {
      const dpr = await zoomTo(browser, windowId, env, scale * zoom);
      const want = expected(dpr);
      let last = null;
      try {
        await waitFor(() => {
          last = boxOf(shot(`${setup.name}-${scale}-${zoom * 100}`), kMagenta);
          return last && ['left', 'top', 'width', 'height'].every((k) => last[k] === want[k]);
        }, 10000, 'the plugin window over the element');
      } catch {
        assert.fail(`${label}, page zoom ${zoom * 100} %: the plugin window covers ${JSON.stringify(last)}, the element ${JSON.stringify(want)}`);
      }
    }
    await browser.evaluate(async () => { await e2e.player.destroy(); await e2e.client.close(); return true; });
  } finally {
    await browser.close();
  }
}

// Presses Ctrl+plus or Ctrl+minus on the browser window, as a user zooms,
// until the page's devicePixelRatio is `target`. The pointer waits at the
// screen's corner, off every window: X gives the keys to the window under it
// when that lies inside the focused one, and a plugin window grown with the
// zoom would take them.
async function zoomTo(browser, windowId, env, target) {
  const dprNow = () => browser.evaluate(() => devicePixelRatio);
  const press = async (key) => {
    const before = await dprNow();
    execFileSync('xdotool', ['mousemove', '0', '0'], { env });
    execFileSync('xdotool', ['windowactivate', '--sync', windowId], { env });
    execFileSync('xdotool', ['key', '--clearmodifiers', key], { env });
    return waitFor(async () => { const now = await dprNow(); return now !== before && now; }, 5000, `${key} to zoom`);
  };
  let dpr = await dprNow();
  if (Math.abs(dpr - target) < 1e-6) return dpr;
  for (let presses = 0; presses < 20; ++presses) {
    dpr = await press(dpr < target ? 'ctrl+plus' : 'ctrl+minus');
    if (Math.abs(dpr - target) < 1e-6) return target;
  }
  throw new Error(`no zoom step gives devicePixelRatio ${target} (last ${dpr})`);
}
