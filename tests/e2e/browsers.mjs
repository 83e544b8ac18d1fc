// One page in Chromium or in Firefox behind the same small surface, for
// tests that run the same page in both: goto, evaluate, waitForFunction,
// title, screenshot (the page's own picture, PNG), close; `windowId()` finds
// the browser's X window by the page's title (xdotool). Chromium is driven
// by playwright-core over the DevTools protocol, Firefox over WebDriver BiDi
// (firefox.mjs).

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { firefoxExecutable, launchFirefox } from './firefox.mjs';
import { hasExecutable } from './harness.mjs';
import { ownFolder, removeFolder } from './processes.mjs';

export const chromiumExecutable = '/usr/bin/chromium';

export function browserInstalled(name) {
  return hasExecutable(name === 'firefox' ? firefoxExecutable : chromiumExecutable);
}

// `name`: 'chromium' or 'firefox'; `display`: the X display; `scale`: the
// device scale (Chromium's --force-device-scale-factor, Firefox's
// layout.css.devPixelsPerPx); `window`: { x, y, width, height } of the
// browser window in the browser's own screen units; `systemTitleBar`:
// Chromium with the window manager's title bar and borders (its setting of
// that name) instead of its own.
export async function launchBrowser(name, { display, scale = 1, window, systemTitleBar = false }) {
  let browser;
  if (name === 'firefox') {
    browser = await launchFirefox({
      display,
      prefs: scale === 1 ? {} : { 'layout.css.devPixelsPerPx': String(scale) },
    });
    // A new profile opens maximised.
    if (window) await browser.placeWindow(window).catch(async (error) => { await browser.close(); throw error; });
  } else {
    browser = await launchChromium({ display, scale, window, systemTitleBar });
  }
  browser.windowId = (title) => {
    const found = execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], {
      env: { ...process.env, DISPLAY: display }, encoding: 'utf8',
    }).trim().split('\n').filter(Boolean);
    if (found.length === 0) throw new Error(`no window titled ${title}`);
    return found[0];
  };
  return browser;
}

async function launchChromium({ display, scale, window, systemTitleBar }) {
  const { chromium } = await import('playwright-core');
  const profile = ownFolder(fs.mkdtempSync(path.join(os.tmpdir(), 'porthole-chromium-')));
  if (systemTitleBar) {
    fs.mkdirSync(path.join(profile, 'Default'));
    fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({ browser: { custom_chrome_frame: false } }));
  }
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumExecutable,
    headless: false,
    viewport: null,
    env: { ...process.env, DISPLAY: display },
    args: ['--no-sandbox', '--disable-gpu', '--ozone-platform=x11', '--no-first-run', '--disable-background-networking',
      '--password-store=basic', `--force-device-scale-factor=${scale}`,
      ...(window ? [`--window-position=${window.x},${window.y}`, `--window-size=${window.width},${window.height}`] : [])],
  });
  const page = context.pages()[0] ?? await context.newPage();
  return {
    name: 'chromium',
    goto: (url) => page.goto(url).then(() => undefined),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    waitForFunction: (fn, arg, timeoutMs = 15000) => page.waitForFunction(fn, arg, { timeout: timeoutMs }).then((h) => h.jsonValue()),
    title: () => page.title(),
    screenshot: () => page.screenshot(),
    async close() {
      await context.close().catch(() => {});
      removeFolder(profile);
    },
  };
}
