// What the end-to-end tests run on: an X server of their own (Xvfb and
// openbox), the built service as a process with its own configuration, the
// project's RTSP test camera, a static web server on 127.0.0.1 for the
// client library and the test pages, Chromium driven by playwright-core, and
// pictures of the whole screen (plugin windows are native X windows, which a
// page screenshot does not contain).

import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { spawnOwned } from './processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceRoot = path.resolve(here, '../..');
export const buildDir = process.env.PORTHOLE_BUILD_DIR ?? path.join(sourceRoot, 'build');
export const artifacts = process.env.PORTHOLE_ARTIFACTS_DIR ?? path.join(buildDir, 'test-artifacts', 'client-e2e');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function hasExecutable(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

export async function waitFor(condition, ms, what = 'a condition') {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await condition();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(100);
  }
}

// ---- X server --------------------------------------------------------------

// `openboxArgs`: more arguments for openbox (--config-file FILE: a desktop
// whose window manager draws no title bars, say).
export async function startX({ width = 1280, height = 800, openboxArgs = [] } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), 15000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.on('exit', () => reject(new Error('Xvfb ended')));
  });
  const openbox = spawn('openbox', ['--sm-disable', ...openboxArgs], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await sleep(500);
  return {
    display,
    pid: xvfb.pid,
    stop() {
      openbox.kill('SIGTERM');
      xvfb.kill('SIGTERM');
    },
  };
}

// The whole screen as { width, height, pixel(x, y) -> [r, g, b] }; kept as
// PNG in the artifacts folder when `name` is given.
export function screenshot(display, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  const ppm = path.join(os.tmpdir(), `porthole-e2e-${process.pid}.ppm`);
  const files = [ppm];
  if (name) files.push(path.join(artifacts, `${name}.png`));
  execFileSync(path.join(buildDir, 'tests', 'x11', 'xrootshot'), files, { env: { ...process.env, DISPLAY: display } });
  const data = fs.readFileSync(ppm);
  fs.unlinkSync(ppm);
  // Binary PPM: "P6", width, height, maximum, one blank, then RGB rows.
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[at]))) at++;
    let start = at;
    while (!/\s/.test(String.fromCharCode(data[at]))) at++;
    fields.push(data.toString('latin1', start, at));
  }
  at++;
  const [, width, height] = fields.map(Number);
  const pixels = data.subarray(at);
  return {
    width,
    height,
    pixel(x, y) {
      const i = (y * width + x) * 3;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

export function near(rgb, expected, tolerance = 24) {
  return rgb.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// The smallest box holding every pixel near `colour`, or null.
export function boxOf(shot, colour, tolerance = 24) {
  let left = Infinity, top = Infinity, right = -1, bottom = -1;
  for (let y = 0; y < shot.height; ++y)
    for (let x = 0; x < shot.width; ++x)
      if (near(shot.pixel(x, y), colour, tolerance)) {
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
      }
  return right < 0 ? null : { left, top, width: right - left + 1, height: bottom - top + 1 };
}

// ---- processes of the project ------------------------------------------------

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

let serviceStarts = 0;

// The built service with a configuration of its own, on X display `display`
// (none when null); `env` is added to its environment (a Wayland session's,
// say).
export class Service {
  constructor(display, port, env = {}) {
    this.display = display;
    this.port = port;
    this.env = env;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'porthole-e2e-'));
    fs.copyFileSync(path.join(buildDir, 'porthole'), path.join(this.home, 'porthole'));
    fs.chmodSync(path.join(this.home, 'porthole'), 0o755);
    fs.writeFileSync(
      path.join(this.home, 'LocalServiceConfig.json'),
      JSON.stringify({ ServicePortStart: port, ServicePortEnd: port + 1, SingleInstance: `porthole-e2e-${process.pid}-${port}` }),
    );
    this.process = null;
  }

  async start() {
    fs.mkdirSync(artifacts, { recursive: true });
    // One log per start of any service of the test: porthole-1.log, -2, ...
    const log = fs.openSync(path.join(artifacts, `porthole-${++serviceStarts}.log`), 'w');
    // The service picks its platform itself (X11 where it reaches an X
    // server, offscreen otherwise): a platform is set only when `env` names one.
    const env = { ...process.env };
    delete env.QT_QPA_PLATFORM;
    Object.assign(env, { HOME: this.home, XDG_CONFIG_HOME: path.join(this.home, 'config'), ...this.env });
    if (this.display) env.DISPLAY = this.display;
    else delete env.DISPLAY;
    this.process = spawnOwned(path.join(this.home, 'porthole'), [], {
      env,
      stdio: ['ignore', log, log],
    });
    await waitFor(() => answers(this.port), 20000, 'the service to listen');
  }

  async stop(signal = 'SIGTERM') {
    if (!this.process || this.process.exitCode !== null) return;
    const exited = once(this.process, 'exit');
    this.process.kill(signal);
    await Promise.race([exited, sleep(10000)]);
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGKILL');
  }
}

function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

// The test camera serving `streams` (NAME=CODEC,COLOUR,AUDIO); `command`
// writes one of its stdin commands ("color NAME RRGGBB").
export async function startCamera(streams, { size = '320x240', fps } = {}) {
  const args = ['--size', size, '--no-clock', ...(fps ? ['--fps', String(fps)] : [])];
  for (const stream of streams) args.push('--stream', stream);
  const camera = spawnOwned(path.join(buildDir, 'testcamera'), args, { stdio: ['pipe', 'pipe', 'ignore'] });
  let text = '';
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test camera did not say READY')), 20000);
    camera.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /READY (\S+)/.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
  // One command on stdin, answered by one line: resolves on "OK <command>",
  // rejects on "ERR ..." or after 10 s.
  const answers = [];
  let rest = '';
  camera.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines.filter(Boolean)) answers.shift()?.(line);
  });
  const command = (line) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the test camera did not answer "${line}"`)), 10000);
    answers.push((answer) => {
      clearTimeout(timer);
      if (answer === `OK ${line}`) resolve();
      else reject(new Error(`the test camera answered "${line}" with "${answer}"`));
    });
    camera.stdin.write(`${line}\n`);
  });
  return {
    url: (mount) => `${base}/${mount}`,
    command,
    pid: camera.pid,
    stop() {
      camera.stdin.end('quit\n');
      setTimeout(() => camera.kill('SIGKILL'), 3000).unref();
    },
  };
}

// ---- pages -------------------------------------------------------------------

const kTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css' };

// Serves /client/… from the client library and everything else from `pages`.
export async function startPages(pagesDir = path.join(here, 'pages')) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    const name = decodeURIComponent(url.pathname);
    const file = name.startsWith('/client/')
      ? path.join(sourceRoot, 'client', name.slice('/client/'.length))
      : path.join(pagesDir, name.slice(1) || 'index.html');
    const root = name.startsWith('/client/') ? path.join(sourceRoot, 'client') : pagesDir;
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(response);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  // `host`: 127.0.0.1 (default) or `localhost`, the same server seen from another origin.
  const { port } = server.address();
  return { port, url: (name, host = '127.0.0.1') => `http://${host}:${port}/${name}`, close: () => server.close() };
}
