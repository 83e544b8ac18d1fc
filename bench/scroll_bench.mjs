// scroll_bench: a page scrolled in Chromium, its plugin window moved by the
// service. On an Xvfb of its own (with openbox), Chromium shows a page that
// uses the client library (bench/page/scroll.html) with a native player (no
// stream: the window alone moves). The bench scrolls the page by DevTools
// wheel events, one step at a time, and sets three clocks beside its own, all
// CLOCK_MONOTONIC: the page's (performance.now() in the first animation frame
// in which the element had moved; set against this process's clock by
// round trips), the service's (porthole.timing debug lines: a command
// received, a command run), and the X server's (porthole_window_probe:
// the window's place read back when its ConfigureNotify came). Prints
// p50/p90/max of each share; asserts nothing. Run by hand
// (scripts/bench-scroll.sh); not a test.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { Service, artifacts, buildDir, freePort, startPages, startX, waitFor } from '../tests/e2e/harness.mjs';
import { spawnOwned, stopOwned } from '../tests/e2e/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = Date.now();
const progress = (text) => process.stderr.write(`[${((Date.now() - started) / 1000).toFixed(1).padStart(6)} s] ${text}\n`);
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC

const kScreen = { width: 1280, height: 800 };
const kElement = { width: 480, height: 270 };

// ---- options -------------------------------------------------------------------

function parseOptions(argv) {
  const options = { steps: 240, delta: 20, range: 300, pauseMs: 60, interval: 0 };
  const names = { '--steps': 'steps', '--delta': 'delta', '--range': 'range', '--pause': 'pauseMs', '--interval': 'interval' };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--help') {
      console.log(`usage: scroll_bench.mjs [--steps 240] [--delta 20] [--range 300] [--pause 60] [--interval 0]
  --steps  wheel events (scroll steps) measured
  --delta  pixels per wheel event; the page goes down and up within --range pixels
  --pause  milliseconds between one step's window in place and the next wheel event
  --interval  wheel events every so many milliseconds, not waiting for the window
              (0: each step waits for its window, then --pause)`);
      process.exit(0);
    }
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) throw new Error(`unknown option ${argv[i]} (--help lists them)`);
    options[key] = Number(argv[++i]);
  }
  return options;
}

// ---- the window probe ----------------------------------------------------------------

// porthole_window_probe as a child: find(wmClass) lists windows, watch(id)
// follows one; `places` collects { ns (BigInt), x, y, width, height, viewable },
// `unmaps` and `maps` the times (BigInt ns) the window was unmapped and mapped.
class WindowProbe {
  constructor(display) {
    this.child = spawnOwned(path.join(buildDir, 'bench', 'porthole_window_probe'), [], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.ready = new Promise((resolve) => { this._onReady = resolve; });
    this.places = [];
    this.unmaps = [];
    this.maps = [];
    this._found = [];
    this._waiting = [];
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this._line(line));
  }

  _line(line) {
    const [kind, ...fields] = line.split(' ');
    if (kind === 'READY') return this._onReady();
    if (kind === 'F') return this._found.push(fields.map(Number));
    if (kind === 'E' || kind === 'W') {
      const found = this._found;
      this._found = [];
      return this._waiting.shift()?.(found);
    }
    if (kind === 'U') return this.unmaps.push(BigInt(fields[0]));
    if (kind === 'M') return this.maps.push(BigInt(fields[0]));
    if (kind === 'P') {
      const [x, y, width, height, viewable] = fields.slice(1).map(Number);
      this.places.push({ ns: BigInt(fields[0]), x, y, width, height, viewable: viewable === 1 });
    }
  }

  _ask(line) {
    const answered = new Promise((resolve) => this._waiting.push(resolve));
    this.child.stdin.write(`${line}\n`);
    return answered;
  }

  async find(wmClass) {
    return (await this._ask(`find ${wmClass}`)).map(([id, x, y, width, height]) => ({ id, x, y, width, height }));
  }

  watch(id) {
    this.places = [];
    this.unmaps = [];
    this.maps = [];
    return this._ask(`watch ${id}`);
  }

  stop() {
    this.child.stdin.end();
    return stopOwned(this.child, 2000);
  }
}

// The whole machine's CPU time, busy and in all, in clock ticks: other work
// beside the bench shows in every figure on two cores.
function machineTicks() {
  const [user, nice, system, idle, iowait, irq, softirq, steal] = fs.readFileSync('/proc/stat', 'latin1')
    .split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  return { busy: user + nice + system + irq + softirq, total: user + nice + system + idle + iowait + irq + softirq + steal };
}

// ---- statistics ----------------------------------------------------------------------

function quantile(values, q) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
}

const fmt = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : '–');

// ---- the bench -----------------------------------------------------------------------

class ScrollBench {
  constructor(options) {
    this.options = options;
  }

  async setUp() {
    progress('X server, service, browser');
    this.x = await startX(kScreen);
    this.probe = new WindowProbe(this.x.display);
    this.pages = await startPages(path.join(here, 'page'));
    this.service = new Service(this.x.display, await freePort(), { QT_LOGGING_RULES: 'porthole.timing.debug=true' });
    await this.service.start();
    this.serviceLog = path.join(artifacts, 'porthole-1.log');
    const require = createRequire(path.join(here, '..', 'tests', 'e2e', 'package.json'));
    const { chromium } = require('playwright-core');
    this.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: false,
      env: { ...process.env, DISPLAY: this.x.display },
      // Without smooth scrolling one wheel event is one jump, in one frame.
      args: ['--no-sandbox', '--disable-gpu', '--ozone-platform=x11', '--window-position=0,0', '--window-size=1000,780',
        '--no-first-run', '--disable-background-networking', '--password-store=basic', '--disable-smooth-scrolling'],
    });
    this.chromiumVersion = this.browser.version();
    const context = await this.browser.newContext({ viewport: null });
    this.page = await context.newPage();
    await this.page.goto(this.pages.url('scroll.html'));
    await this.page.waitForFunction(() => document.body.dataset.ready === 'yes');
    await this.probe.ready;
    const range = { portStart: this.service.port, portEnd: this.service.port + 1, timeoutMs: 15000 };
    const got = await this.page.evaluate((r) => bench.connect(r), range);
    if (got.transport !== 'websocket') throw new Error(`the client connected by ${got.transport}, not by WebSocket`);
    await this.page.evaluate(() => bench.createPlayer());
    this.cdp = await context.newCDPSession(this.page);
  }

  async tearDown() {
    await this.browser?.close().catch(() => {});
    await this.service?.stop();
    this.pages?.close();
    await this.probe?.stop();
    this.x?.stop();
  }

  // The plugin window: the service's viewable window of the element's size.
  async findWindow() {
    const window = await waitFor(async () => (await this.probe.find('porthole'))
      .find((w) => w.width === kElement.width && w.height === kElement.height), 10000, 'the plugin window');
    await this.probe.watch(window.id);
    return waitFor(() => this.probe.places.at(-1), 5000, 'the plugin window\'s place');
  }

  // Page clock (performance.now(), ms) minus this process's CLOCK_MONOTONIC
  // (ms), from the round trip that took least.
  async pageClockOffset() {
    let best = null;
    for (let i = 0; i < 40; ++i) {
      const before = nowMs();
      const page = await this.page.evaluate(() => performance.now());
      const after = nowMs();
      if (!best || after - before < best.rtt) best = { rtt: after - before, offset: page - (before + after) / 2 };
    }
    return best;
  }

  wheel(deltaY) {
    return this.cdp.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 800, y: 300, deltaX: 0, deltaY });
  }

  async run() {
    const before = { clock: await this.pageClockOffset() };
    const start = await this.findWindow();
    const top0 = await this.page.evaluate(() => bench.lastTop);
    progress(`plugin window at ${start.x},${start.y} ${start.width}x${start.height}; ${this.options.steps} scroll steps`);
    await this.page.evaluate(() => bench.take());

    const { delta, range, steps, pauseMs, interval } = this.options;
    const moves = [];
    let scrollY = 0;
    let direction = 1;
    const inPlace = (since, expectedY) => (p) => p.ns >= since && p.y === expectedY && p.viewable;
    const machineBefore = machineTicks();
    let tick = nowMs();
    for (let i = 0; i < steps; ++i) {
      if (scrollY + direction * delta > range || scrollY + direction * delta < 0) direction = -direction;
      const wanted = scrollY + direction * delta;
      const sentMs = nowMs();
      const since = process.hrtime.bigint();
      await this.wheel(direction * delta);
      // The window where the element now is: the scroll moved both by the same amount.
      const expectedY = start.y - wanted;
      moves.push({ wheelMs: sentMs, since, expectedY });
      scrollY = wanted;
      if (i % 40 === 39) progress(`${i + 1} steps`);
      if (interval) {
        // A wheel turned on: the next event comes whether the window is there or not.
        tick += interval;
        await sleep(Math.max(0, tick - nowMs()));
        continue;
      }
      await waitFor(() => this.probe.places.find(inPlace(since, expectedY)), 3000, `the window at y ${expectedY}`).catch(() => null);
      await sleep(pauseMs);
    }
    await waitFor(() => this.probe.places.find(inPlace(moves.at(-1).since, moves.at(-1).expectedY)), 3000, 'the window at the last place')
      .catch(() => null);
    for (const move of moves) {
      // Taken later than 200 ms, the place is no longer this step's (the page went on).
      const place = this.probe.places.find((p) => inPlace(move.since, move.expectedY)(p) && p.ns <= move.since + 200000000n);
      move.placedMs = place ? Number(place.ns) / 1e6 : NaN;
    }
    const machineAfter = machineTicks();
    const taken = await this.page.evaluate(() => bench.take());
    const after = { clock: await this.pageClockOffset() };
    this.busy = (machineAfter.busy - machineBefore.busy) / Math.max(1, machineAfter.total - machineBefore.total);
    await this.service.stop();
    return this.match(moves, taken, before, after, top0, start);
  }

  // Sets each frame in which the element moved beside the command the client
  // sent in it, the service's lines about that command and the window's
  // arrival at the element's new place. A frame whose place the window never
  // took (a later frame's came first) is counted as skipped.
  match(moves, taken, before, after, top0, start) {
    const offset = (before.clock.offset + after.clock.offset) / 2;
    const toMono = (pageMs) => pageMs - offset;
    const received = new Map();
    const ran = new Map();
    for (const line of fs.readFileSync(this.serviceLog, 'utf8').split('\n')) {
      const m = /porthole\.timing: (received|ran) (\d+)(?: (\d+))? (\S+) (\S+)/.exec(line);
      if (!m || m[4] !== 'window.setWndGeometry') continue;
      if (m[1] === 'received') received.set(m[5], Number(m[2]) / 1000);
      else ran.set(m[5], { start: Number(m[2]) / 1000, end: Number(m[3]) / 1000 });
    }
    const commands = taken.sent.filter((s) => s.cmd === 'window.setWndGeometry' && s.rect);
    const places = this.probe.places.filter((p) => p.viewable).map((p) => ({ ...p, ms: Number(p.ns) / 1e6 }));
    const rows = [];
    let skipped = 0;
    for (let i = 0; i < taken.frames.length; ++i) {
      const frame = taken.frames[i];
      const frameMs = toMono(frame.at);
      const row = { frame: frameMs, frameBegin: toMono(frame.frameTime) };
      // Sent in this frame (the page's callback runs first), before the next one.
      const next = taken.frames[i + 1];
      const command = commands.find((c) => c.at >= frame.at && (!next || c.at < next.at));
      row.sent = command ? toMono(command.at) : NaN;
      row.received = command ? received.get(command.sequence) ?? NaN : NaN;
      row.ranStart = command ? ran.get(command.sequence)?.start ?? NaN : NaN;
      row.ranEnd = command ? ran.get(command.sequence)?.end ?? NaN : NaN;
      const expectedY = start.y + (frame.top - top0);
      const place = places.find((p) => p.ms >= frameMs && p.ms <= frameMs + 200 && p.y === expectedY);
      row.placed = place ? place.ms : NaN;
      if (!place) ++skipped;
      rows.push(row);
    }
    const steps = moves.map((move) => {
      const first = taken.frames.find((f) => toMono(f.at) >= move.wheelMs);
      return { wheel: move.wheelMs, firstFrame: first ? toMono(first.at) : NaN, placed: move.placedMs };
    });
    // An unmap and the map after it: a moment without the window (a blink).
    const blinks = this.probe.unmaps.filter((ns) => moves.length && ns >= moves[0].since).map((ns) => {
      const back = this.probe.maps.find((m) => m >= ns);
      return { ms: back !== undefined ? Number(back - ns) / 1e6 : NaN };
    });
    return { rows, steps, skipped, unmaps: blinks.length, blinks, before, after, offset, frames: taken.frames.length, commands: commands.length };
  }
}

function report(result, bench) {
  const { rows, steps, before, after } = result;
  const line = (text = '') => process.stdout.write(`${text}\n`);
  const o = bench.options;
  const table = (title, entries, data) => {
    line(`| ${title} | n | p50 | p90 | max |`);
    line('|---|---:|---:|---:|---:|');
    for (const [name, get] of entries) {
      const values = data.map(get).filter(Number.isFinite);
      line(`| ${name} | ${values.length} | ${fmt(quantile(values, 0.5), 2)} | ${fmt(quantile(values, 0.9), 2)} | ${fmt(values.length ? Math.max(...values) : NaN, 2)} |`);
    }
    line();
  };
  line('Page scrolled, plugin window moved (scroll_bench)');
  line(`  date ${new Date().toISOString()}, ${os.cpus().length} × ${os.cpus()[0]?.model ?? '?'}, Linux ${os.release()}`);
  line(`  Chromium ${bench.chromiumVersion} (--disable-gpu --disable-smooth-scrolling) on Xvfb ${kScreen.width}x${kScreen.height} with openbox; service ${path.join(buildDir, 'porthole')}`);
  line(`  ${steps.length} wheel steps of ${o.delta} px (DevTools Input.dispatchMouseEvent) within ${o.range} px, ${o.interval ? `one every ${o.interval} ms` : `each once the window was in place, then ${o.pauseMs} ms`}; ` +
    `${steps.filter((r) => Number.isFinite(r.placed)).length} ended with the window in place (viewable); ` +
    `the window was unmapped ${result.unmaps} times during the steps`);
  line(`  ${result.frames} page frames moved the element, ${result.commands} setWndGeometry sent; ` +
    `${result.skipped} frames' places the window never took (a later frame's came first)`);
  line(`  the whole machine was ${fmt(bench.busy * 100, 0)} % busy during the steps (all processes, the bench's own, the browser's and the service's included)`);
  line(`  page clock against CLOCK_MONOTONIC: best round trip ${fmt(before.clock.rtt, 2)} ms at the start, ${fmt(after.clock.rtt, 2)} ms at the end; ` +
    `drift ${fmt(after.clock.offset - before.clock.offset, 2)} ms over the run`);
  line();
  table('per page frame that moved the element (ms)', [
    ['page frame: its animation frame time → its first callback', (r) => r.frame - r.frameBegin],
    ['page frame → client sent setWndGeometry', (r) => r.sent - r.frame],
    ['client sent → service received (WebSocket)', (r) => r.received - r.sent],
    ['service received → GUI thread ran it', (r) => r.ranStart - r.received],
    ['GUI thread ran the command (start → end)', (r) => r.ranEnd - r.ranStart],
    ['command ran → window in place on the X server', (r) => r.placed - r.ranEnd],
    ['**service\'s share: received → window in place on the X server**', (r) => r.placed - r.received],
    ['**end to end: page frame → window in place on the X server**', (r) => r.placed - r.frame],
    ['  the same from the frame\'s animation frame time', (r) => r.placed - r.frameBegin],
  ], rows);
  if (result.blinks.length) table('the window unmapped and mapped again (ms)', [['unmapped → mapped', (b) => b.ms]], result.blinks);
  // With wheel events coming on their own clock, a step's first frame may be an earlier step's.
  if (!o.interval) {
    table('per wheel step (ms)', [
      ['wheel event sent → first page frame that moved the element', (r) => r.firstFrame - r.wheel],
      ['wheel event sent → window at the step\'s end place', (r) => r.placed - r.wheel],
    ], steps);
  }
  line(`  total bench time ${((Date.now() - started) / 1000).toFixed(0)} s`);
}

const bench = new ScrollBench(parseOptions(process.argv.slice(2)));
try {
  await bench.setUp();
  const result = await bench.run();
  report(result, bench);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await bench.tearDown();
}
