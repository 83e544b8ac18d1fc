// What the tests of video in the page run on: a headless Weston of their own
// (with XWayland when a test asks for an X display beside it), Chromium as a
// native Wayland client driven over the DevTools protocol (playwright-core),
// and pictures of the page made by the browser itself
// (Page.captureScreenshot), read by pixels.
//
// Everything runs in a network namespace with only the loopback, and with a
// folder of X sockets of its own: isolateNetwork() re-executes the test
// there, so that nothing a test starts can reach another machine or another
// X server than its own. The service and the test camera are started by the
// test inside it too (harness.mjs's Service and startCamera).

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { Service, artifacts, freePort, hasExecutable, waitFor } from './harness.mjs';
import { decodePng } from './png.mjs';
import { fileAppears, matchOutput, ownFolder, removeFolder, spawnOwned, stopOwned } from './processes.mjs';

const kIsolatedMark = 'PORTHOLE_E2E_ISOLATED';
const isRoot = process.getuid?.() === 0;
let started = 0;

// ---- the network namespace ---------------------------------------------------

// Every network interface this process sees, up or down.
function interfaces() {
  return fs.readFileSync('/proc/net/dev', 'latin1').split('\n').slice(2)
    .map((line) => line.split(':')[0].trim()).filter(Boolean);
}

export function onlyLoopback() {
  return interfaces().every((name) => name === 'lo');
}

// Run first in a test file, before any test is declared. In a namespace with
// only the loopback already, brings it up and returns { isolated: true }.
// Otherwise re-executes this process's command line under `unshare -n -m`
// (the loopback up, an empty /tmp/.X11-unix of its own) and exits with its
// status: the test runner sees the re-executed process's output as its own.
// Where no such namespace can be made, returns { isolated: false, reason }
// for the tests to skip with.
export async function isolateNetwork() {
  if (onlyLoopback()) {
    if (!os.networkInterfaces().lo) execFileSync('ip', ['link', 'set', 'lo', 'up']);
    return { isolated: true };
  }
  if (process.env[kIsolatedMark])
    throw new Error(`re-executed to be isolated, but other interfaces are there: ${interfaces().join(', ')}`);
  for (const tool of ['unshare', 'ip', 'setpriv'])
    if (!hasExecutable(tool)) return { isolated: false, reason: `${tool} is not installed (util-linux, iproute2)` };
  const unshare = [...(isRoot ? [] : ['-r']), '-n', '-m', '--propagation', 'private'];
  const probe = spawnSync('unshare', [...unshare, 'true'], { encoding: 'utf8' });
  if (probe.status !== 0)
    return { isolated: false, reason: `no network namespace can be made here: ${(probe.stderr || probe.error?.message || '').trim()}` };

  const script = 'ip link set lo up && mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 none /tmp/.X11-unix && exec "$0" "$@"';
  // The re-executed test's temporary files all go to one folder, removed
  // here however the test ended.
  const scratch = ownFolder(fs.mkdtempSync(path.join(os.tmpdir(), 'pe2e-')));
  const child = spawn('setpriv', ['--pdeathsig', 'TERM', '--', 'unshare', ...unshare, '--', 'sh', '-c', script,
    process.execPath, ...process.execArgv, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, [kIsolatedMark]: '1', TMPDIR: scratch },
  });
  // A signal is passed on; this process ends when the test has.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.removeAllListeners(signal);
    process.on(signal, () => child.kill(signal));
  }
  const [code, signal] = await once(child, 'exit');
  process.exit(code ?? (signal ? 128 + (os.constants.signals[signal] ?? 0) : 1));
}

// ---- Weston ------------------------------------------------------------------

function logStream(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  return fs.createWriteStream(path.join(artifacts, name));
}

// The environment of a process in this session: the test's own, less any
// display it came with, plus `extra`.
function sessionEnv(extra) {
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'WAYLAND_SOCKET', 'XAUTHORITY']) delete env[name];
  return { ...env, ...extra };
}

function answersAt(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

// A headless Weston, ready when its socket is there (and, with `xwayland`,
// when it says which X display it serves; XWayland itself starts on the
// first X client). `env` is what its clients run with: XDG_RUNTIME_DIR (a
// private folder, mode 0700), WAYLAND_DISPLAY, and DISPLAY only with
// XWayland.
export async function startWeston({ xwayland = false, width = 1280, height = 800, shell = 'kiosk-shell.so' } = {}) {
  const runtime = ownFolder(fs.mkdtempSync(path.join(os.tmpdir(), 'wl-')));
  fs.chmodSync(runtime, 0o700);
  const socket = 'wayland-porthole';
  const n = ++started;
  const args = ['--backend=headless-backend.so', `--socket=${socket}`, `--width=${width}`, `--height=${height}`,
    `--shell=${shell}`, '--idle-time=0', '--no-config'];
  if (xwayland) args.push('--xwayland');
  const child = spawnOwned('weston', args, {
    env: sessionEnv({ XDG_RUNTIME_DIR: runtime }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr.pipe(logStream(`weston-${n}.log`));
  const [, announced] = await Promise.all([
    fileAppears(runtime, socket, child, 20000),
    xwayland ? matchOutput(child, child.stderr, /xserver listening on display (:\d+)/, 20000, 'XWayland\'s display') : null,
  ]);
  // The socket's file is made before it listens: ready when it answers.
  await waitFor(() => answersAt(path.join(runtime, socket)), 5000, 'Weston to accept clients');
  const display = announced?.[1] ?? null;
  const env = { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket, ...(display ? { DISPLAY: display } : {}) };
  return {
    runtime,
    socket,
    display,
    width,
    height,
    process: child,
    // What a client of this session needs in its environment.
    env,
    // The environment for a client of this session, with `extra`.
    clientEnv: (extra = {}) => sessionEnv({ ...env, ...extra }),
    async stop() {
      await stopOwned(child);
      removeFolder(runtime);
    },
  };
}

// ---- the service ---------------------------------------------------------------

// The built service as a process of `weston`'s session, listening on a free
// port. It picks its platform itself: an X client of XWayland where the
// session has it, Qt's offscreen platform where there is no X at all. `env`
// is added to its environment.
export async function startService(weston, { env = {} } = {}) {
  const service = new Service(weston.display, await freePort(), { ...weston.env, ...env });
  await service.start();
  return service;
}

// ---- Chromium ----------------------------------------------------------------

// Chromium on `weston` as a Wayland client, its DevTools on a port of its
// choosing on the loopback, driven by playwright-core over CDP. Ready when
// the DevTools endpoint answers. `args` are added to its command line.
// `loopback` false leaves out --allow-loopback-in-peer-connection: WebRTC
// as a browser has it by default.
export async function startBrowser(weston, { args = [], loopback = true } = {}) {
  const n = ++started;
  // Short paths: the browser's singleton socket goes in its TMPDIR, and a
  // socket's path holds at most 107 bytes.
  const home = path.join(weston.runtime, `b${n}`);
  fs.mkdirSync(path.join(home, 't'), { recursive: true });
  const flags = [
    '--ozone-platform=wayland', '--remote-debugging-port=0', `--user-data-dir=${path.join(home, 'profile')}`,
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking', '--password-store=basic',
    '--disable-gpu', ...(loopback ? ['--allow-loopback-in-peer-connection'] : []), '--autoplay-policy=no-user-gesture-required',
    ...(isRoot ? ['--no-sandbox'] : []), ...args, 'about:blank',
  ];
  const child = spawnOwned('/usr/bin/chromium', flags, {
    env: weston.clientEnv({
      HOME: home, TMPDIR: path.join(home, 't'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'),
    }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr.pipe(logStream(`chromium-${n}.log`));
  const [, endpoint] = await matchOutput(child, child.stderr, /DevTools listening on (ws:\/\/\S+)/, 60000, 'the browser\'s DevTools');
  const { port } = new URL(endpoint);
  const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
  const { chromium } = await import('playwright-core');
  const browser = await chromium.connectOverCDP(endpoint);
  const context = browser.contexts()[0];
  const page = context.pages()[0] ?? await context.newPage();
  return {
    process: child,
    pid: child.pid,
    version,
    browser,
    context,
    page,
    // The browser process's environment, as /proc shows it.
    environment() {
      return Object.fromEntries(fs.readFileSync(`/proc/${child.pid}/environ`, 'utf8').split('\0').filter(Boolean)
        .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
    },
    async stop() {
      await browser.close().catch(() => {});
      await stopOwned(child);
    },
  };
}

// ---- pictures of the page ------------------------------------------------------

// The page's viewport as the browser composes it (DevTools'
// Page.captureScreenshot), decoded: { width, height, data, pixel(x, y) },
// plus `scale`, picture pixels per CSS pixel. Kept as PNG in the artifacts
// folder when `name` is given.
export async function capture(page, name) {
  const session = await page.context().newCDPSession(page);
  try {
    const { data } = await session.send('Page.captureScreenshot', { format: 'png' });
    const png = Buffer.from(data, 'base64');
    if (name) {
      fs.mkdirSync(artifacts, { recursive: true });
      fs.writeFileSync(path.join(artifacts, `${name}.png`), png);
    }
    const image = decodePng(png);
    const viewport = await page.evaluate(() => window.innerWidth);
    return { ...image, scale: image.width / viewport };
  } finally {
    await session.detach().catch(() => {});
  }
}

// An element's box in the viewport, in CSS pixels.
export function elementBox(page, selector) {
  return page.evaluate((s) => {
    const element = document.querySelector(s);
    if (!element) throw new Error(`no element ${s}`);
    const r = element.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, selector);
}

// The average [r, g, b] of `box` (CSS pixels) in `image`, `inset` CSS pixels
// in from each side (edges are blended with what is around them).
export function averageColour(image, box, { inset = 0 } = {}) {
  const scale = image.scale ?? 1;
  const left = Math.max(0, Math.ceil((box.x + inset) * scale));
  const top = Math.max(0, Math.ceil((box.y + inset) * scale));
  const right = Math.min(image.width, Math.floor((box.x + box.width - inset) * scale));
  const bottom = Math.min(image.height, Math.floor((box.y + box.height - inset) * scale));
  if (right <= left || bottom <= top) throw new Error(`nothing of ${JSON.stringify(box)} is in the picture`);
  const sum = [0, 0, 0];
  for (let y = top; y < bottom; ++y)
    for (let x = left; x < right; ++x) {
      const i = (y * image.width + x) * 4;
      sum[0] += image.data[i];
      sum[1] += image.data[i + 1];
      sum[2] += image.data[i + 2];
    }
  const count = (right - left) * (bottom - top);
  return sum.map((v) => Math.round(v / count));
}

// The average colour of an element as the page shows it now.
export async function colourOf(page, selector, { inset = 4, name } = {}) {
  const box = await elementBox(page, selector);
  return averageColour(await capture(page, name), box, { inset });
}
