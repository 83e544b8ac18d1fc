// Firefox as Debian ships it (firefox-esr), driven over WebDriver BiDi, the
// protocol Firefox speaks itself: playwright-core drives only a Firefox build
// of its own, which cannot be had here. The browser runs with a fresh
// profile and its default settings, save the few a test harness must set:
// no first-run or what's-new pages, no default-browser question, and no
// background requests (updates, telemetry, add-on and plug-in downloads:
// the machine is offline, and a request that hangs must not stall a test).
// The OpenH264 plug-in is left as Debian ships Firefox: not installed.
//
// launchFirefox() returns a browser with one page and the surface the tests
// need: goto, evaluate, waitForFunction, title, screenshot (the page's own
// picture, PNG), close.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import WebSocket from 'ws';

import { artifacts } from './harness.mjs';
import { matchOutput, ownFolder, removeFolder, spawnOwned, stopOwned } from './processes.mjs';

export const firefoxExecutable = '/usr/bin/firefox-esr';

const kHarnessPrefs = {
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.startup.page': 0,
  'browser.aboutwelcome.enabled': false,
  'startup.homepage_welcome_url': 'about:blank',
  'startup.homepage_welcome_url.additional': '',
  'browser.newtabpage.enabled': false,
  'browser.tabs.warnOnClose': false,
  'browser.sessionstore.resume_from_crash': false,
  'toolkit.startup.max_resumed_crashes': -1,
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'app.update.disabledForTesting': true,
  'app.normandy.enabled': false,
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'browser.safebrowsing.update.enabled': false,
  'browser.safebrowsing.downloads.remote.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'browser.region.network.url': '',
  'services.settings.server': 'data:,#remote-settings-off',
  // Media plug-ins are neither fetched nor updated; whether one is enabled
  // stays Firefox's default.
  'media.gmp-manager.updateEnabled': false,
  'media.gmp-manager.url': 'data:text/plain,',
};

function prefLine(name, value) {
  return `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`;
}

// `display`: the X display; `prefs`: more preferences (a test's device
// scale, `layout.css.devPixelsPerPx`); `headless`; `env`: more environment
// (a Wayland session's WAYLAND_DISPLAY makes Firefox a Wayland client).
export async function launchFirefox({ display, prefs = {}, headless = false, env = {}, timeoutMs = 60000 } = {}) {
  const profile = ownFolder(fs.mkdtempSync(path.join(os.tmpdir(), 'porthole-firefox-')));
  fs.writeFileSync(path.join(profile, 'user.js'),
    Object.entries({ ...kHarnessPrefs, ...prefs }).map(([name, value]) => prefLine(name, value)).join(''));
  fs.mkdirSync(artifacts, { recursive: true });
  const log = fs.createWriteStream(path.join(artifacts, `firefox-${process.pid}-${path.basename(profile)}.log`));
  const childEnv = { ...process.env, ...env, MOZ_CRASHREPORTER_DISABLE: '1' };
  if (display) childEnv.DISPLAY = display;
  if (!env.WAYLAND_DISPLAY) delete childEnv.WAYLAND_DISPLAY;
  const child = spawnOwned(firefoxExecutable, [
    '--remote-debugging-port=0', '--no-remote', '--new-instance', '--profile', profile,
    ...(headless ? ['--headless'] : []), 'about:blank',
  ], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.pipe(log);
  child.stderr.pipe(log, { end: false });
  try {
    const [, endpoint] = await matchOutput(child, child.stderr, /WebDriver BiDi listening on (ws:\/\/\S+)/, timeoutMs,
      'Firefox to open its WebDriver BiDi port');
    const bidi = await BiDi.connect(`${endpoint}/session`, timeoutMs);
    await bidi.send('session.new', { capabilities: { alwaysMatch: { acceptInsecureCerts: false } } });
    const tree = await bidi.send('browsingContext.getTree', { maxDepth: 0 });
    return new FirefoxBrowser(child, profile, bidi, tree.contexts[0].context);
  } catch (error) {
    await stopOwned(child);
    removeFolder(profile);
    throw error;
  }
}

// One WebSocket, commands matched to their replies by id; every command
// answers within `timeoutMs` or fails.
class BiDi {
  static connect(url, timeoutMs) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url);
      const timer = setTimeout(() => { socket.terminate(); reject(new Error(`no WebDriver BiDi session at ${url}`)); }, timeoutMs);
      socket.once('open', () => { clearTimeout(timer); resolve(new BiDi(socket, timeoutMs)); });
      socket.once('error', (error) => { clearTimeout(timer); reject(error); });
    });
  }

  constructor(socket, timeoutMs) {
    this.socket = socket;
    this.timeoutMs = timeoutMs;
    this.nextId = 1;
    this.pending = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(data);
      const waiting = message.id !== undefined && this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.type === 'error') waiting.reject(new Error(`${waiting.method}: ${message.error}: ${message.message}`));
      else waiting.resolve(message.result);
    });
    socket.on('close', () => {
      for (const waiting of this.pending.values()) waiting.reject(new Error(`${waiting.method}: the browser went away`));
      this.pending.clear();
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer in ${this.timeoutMs} ms`));
      }, this.timeoutMs);
      this.pending.set(id, {
        method,
        resolve: (value) => { clearTimeout(timer); resolve(value); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  close() {
    this.socket.terminate();
  }
}

class FirefoxBrowser {
  constructor(child, profile, bidi, context) {
    this.name = 'firefox';
    this.pid = child.pid;
    this._child = child;
    this._profile = profile;
    this._bidi = bidi;
    this._context = context;
  }

  async goto(url) {
    await this._bidi.send('browsingContext.navigate', { context: this._context, url, wait: 'complete' });
  }

  // Runs `fn(arg)` in the page and resolves with its (awaited) result, which
  // must survive JSON; a throw in the page rejects.
  async evaluate(fn, arg) {
    const source = typeof fn === 'function' ? fn.toString() : `() => (${fn})`;
    const result = await this._bidi.send('script.callFunction', {
      functionDeclaration: `async (json) => JSON.stringify((await (${source})(JSON.parse(json))) ?? null)`,
      arguments: [{ type: 'string', value: JSON.stringify(arg ?? null) }],
      target: { context: this._context },
      awaitPromise: true,
    });
    if (result.type === 'exception')
      throw new Error(`in the page: ${result.exceptionDetails.text}`);
    return JSON.parse(result.result.value);
  }

  async waitForFunction(fn, arg, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${fn}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  title() {
    return this.evaluate(() => document.title);
  }

  // Un-maximises the browser window and gives it this place and size (its
  // frame's, in the browser's screen units; a new profile opens maximised).
  async placeWindow({ x, y, width, height }) {
    const { clientWindows } = await this._bidi.send('browser.getClientWindows');
    await this._bidi.send('browser.setClientWindowState', {
      clientWindow: clientWindows[0].clientWindow, state: 'normal', x, y, width, height,
    });
  }

  // The page's viewport as the browser paints it, PNG bytes.
  async screenshot() {
    const { data } = await this._bidi.send('browsingContext.captureScreenshot', { context: this._context });
    return Buffer.from(data, 'base64');
  }

  async close() {
    try {
      await this._bidi.send('browser.close');
    } catch {
      // It may have gone already; the process group is ended below anyway.
    }
    this._bidi.close();
    await stopOwned(this._child);
    removeFolder(this._profile);
  }
}
