// page_bench: native and page rendering of the same streams in one run. On an
// Xvfb of its own (with openbox), Chromium shows a page that uses the client
// library (bench/page/video.html); the built service plays 1, 4 and 16
// streams of the project's RTSP test camera (1280x720 at 25 fps, a solid
// colour per stream) into a player forced to "render":"native" (a plugin
// window over the browser) and then to "render":"page" (WebRTC into the
// page). H.264 is forwarded to the page as it comes; H.265 is transcoded.
// Both renderings end up as pixels on the X server's screen, read there by
// porthole_pixel_probe. Measured per configuration: time to the first
// picture, CPU of the service and of all the browser's processes, their
// memory (PSS), and the latency from a colour switch at the camera to the
// changed pixel. Prints figures and page/native ratios; asserts nothing.
// Run by hand (scripts/bench-page.sh); not a test.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import {
  Service, boxOf, buildDir, freePort, screenshot, startCamera, startPages, startX, waitFor,
} from '../tests/e2e/harness.mjs';
import { spawnOwned, stopOwned } from '../tests/e2e/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = Date.now();
const progress = (text) => process.stderr.write(`[${((Date.now() - started) / 1000).toFixed(1).padStart(6)} s] ${text}\n`);

// ---- options -------------------------------------------------------------------

const kDefaults = {
  streams: '1,4,16', // H.264, forwarded
  h265: '1,4', // H.265, transcoded
  switches: 20,
  cpuSeconds: 10,
  settleSeconds: 2,
  maxTranscodes: 16,
  renders: 'native,page',
};

function parseOptions(argv) {
  const options = { ...kDefaults };
  const names = { '--streams': 'streams', '--h265': 'h265', '--switches': 'switches', '--cpu-seconds': 'cpuSeconds',
    '--settle': 'settleSeconds', '--max-transcodes': 'maxTranscodes', '--renders': 'renders' };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--help') {
      console.log(`usage: page_bench.mjs [--streams 1,4,16] [--h265 1,4] [--switches 20] [--cpu-seconds 10]
                     [--settle 2] [--max-transcodes 16] [--renders native,page]
  --streams   stream counts of H.264 (forwarded to the page); "" for none
  --h265      stream counts of H.265 (transcoded for the page); "" for none
  --max-transcodes  the service's PORTHOLE_MAX_TRANSCODES (its default is 4)
  --renders   the renderings measured, in this order (native,page)`);
      process.exit(0);
    }
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) {
      console.error(`unknown option or missing value: ${argv[i]} (--help lists them)`);
      process.exit(2);
    }
    options[key] = typeof kDefaults[key] === 'number' ? Number(argv[++i]) : argv[++i];
  }
  const counts = (text) => text.split(',').filter(Boolean).map(Number);
  options.configs = [
    ...counts(options.streams).map((n) => ({ codec: 'h264', n })),
    ...counts(options.h265).map((n) => ({ codec: 'h265', n })),
  ];
  if (options.configs.some((c) => !(c.n >= 1 && c.n <= 16))) {
    console.error('stream counts are 1 … 16');
    process.exit(2);
  }
  return options;
}

// ---- the screen ------------------------------------------------------------------

const kScreen = { width: 1400, height: 900 };
const kElement = { width: 1280, height: 720 }; // CSS pixels, the page's #video
const kElementColour = [0x60, 0x20, 0x40];
const kColumns = 4; // layout 16
// Solid colours of the 16 streams, as the video bench has them: all channels
// 00, 80 or FF, so that any two differ by at least 127 in some channel. A
// switch turns a stream to its inverse colour and back.
const kColours = [0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF, 0xFF8000,
  0x80FF00, 0x0080FF, 0xFF0080, 0x8000FF, 0x00FF80, 0x800000, 0x008000, 0x000080];
const kTolerance = 40; // decoded colours differ a little (4:2:0, compression)
const hex = (c) => c.toString(16).toUpperCase().padStart(6, '0');
const near = (a, b) => [16, 8, 0].every((s) => Math.abs(((a >> s) & 0xFF) - ((b >> s) & 0xFF)) <= kTolerance);

// porthole_pixel_probe as a child: watch(intervalUs, points) makes it poll those
// points; colourAt(index, colour, since) resolves with the CLOCK_MONOTONIC time
// (ns, a BigInt) at which point `index` first showed `colour` at or after `since`.
class PixelProbe {
  constructor(display) {
    this.child = spawnOwned(path.join(buildDir, 'bench', 'porthole_pixel_probe'), [], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.ready = new Promise((resolve) => { this._onReady = resolve; });
    this.current = []; // index -> { ns, colour } since the last watch
    this.waiters = [];
    this._acks = [];
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this._line(line));
  }

  _line(line) {
    if (line === 'READY') return this._onReady();
    if (line === 'W') {
      // What follows is about the new points: nothing waits on the old ones.
      this.current = [];
      for (const w of this.waiters) w.resolve(null);
      this.waiters = [];
      return this._acks.shift()?.();
    }
    const [kind, ns, index, colour] = line.split(' ');
    if (kind !== 'C' || this._acks.length) return; // about points no longer watched
    const reading = { ns: BigInt(ns), colour: parseInt(colour, 16) };
    this.current[Number(index)] = reading;
    this.waiters = this.waiters.filter((w) => {
      if (w.index !== Number(index) || reading.ns < w.since || !near(reading.colour, w.colour)) return true;
      w.resolve(reading.ns);
      return false;
    });
  }

  async watch(intervalUs, points) {
    const acked = new Promise((resolve) => this._acks.push(resolve));
    this.child.stdin.write(`watch ${intervalUs}${points.map((p) => ` ${p.x},${p.y}`).join('')}\n`);
    await acked;
  }

  colourAt(index, colour, since, ms) {
    const now = this.current[index];
    if (now && now.ns >= since && near(now.colour, colour)) return Promise.resolve(now.ns);
    return new Promise((resolve) => {
      const waiter = { index, colour, since, resolve };
      this.waiters.push(waiter);
      setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        resolve(null);
      }, ms);
    });
  }

  stop() {
    this.child.stdin.end();
    return stopOwned(this.child, 2000);
  }
}

// ---- /proc ------------------------------------------------------------------------

const kTickUs = 10000; // USER_HZ 100

function statOf(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), cpuUs: (Number(fields[11]) + Number(fields[12])) * kTickUs };
  } catch {
    return null;
  }
}

function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'latin1').trim();
  } catch {
    return '';
  }
}

// `root` and every process below it.
function tree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = statOf(entry);
    if (!stat) continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push(Number(entry));
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

function cpuOf(pids) {
  const out = new Map();
  for (const pid of pids) {
    const stat = statOf(pid);
    if (stat) out.set(pid, stat.cpuUs);
  }
  return out;
}

// CPU time between two readings of the same group; processes that started
// in between count from zero.
function cpuBetween(before, after) {
  let us = 0;
  for (const [pid, value] of after) us += value - (before.get(pid) ?? 0);
  return us;
}

function pssKiB(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// ---- statistics ----------------------------------------------------------------------

function quantile(values, q) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
}

// ---- the bench -----------------------------------------------------------------------

class PageBench {
  constructor(options) {
    this.options = options;
    this.colours = new Map(); // mount -> colour it shows now
  }

  mount(codec, i) {
    return `${codec === 'h264' ? 'h' : 'e'}${i}`;
  }

  async setUp() {
    progress('X server, camera, service, browser');
    this.x = await startX(kScreen);
    this.probe = new PixelProbe(this.x.display);
    const streams = [];
    for (const codec of ['h264', 'h265'])
      for (let i = 0; i < kColours.length; ++i) streams.push(`${this.mount(codec, i)}=${codec},${hex(kColours[i])},none`);
    this.camera = await startCamera(streams, { size: '1280x720', fps: 25 });
    this.pages = await startPages(path.join(here, 'page'));
    await this.probe.ready;
  }

  // A fresh service and browser for every row, so that what one row leaves
  // in their memory (retained heap, caches) is not in the next one's figures.
  async startServiceAndBrowser() {
    this.service = new Service(this.x.display, await freePort(), { PORTHOLE_MAX_TRANSCODES: String(this.options.maxTranscodes) });
    await this.service.start();
    const require = createRequire(path.join(here, '..', 'tests', 'e2e', 'package.json'));
    const { chromium } = require('playwright-core');
    this.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: false,
      env: { ...process.env, DISPLAY: this.x.display },
      args: ['--no-sandbox', '--disable-gpu', '--ozone-platform=x11', '--window-position=0,0',
        `--window-size=${kElement.width + 20},${kElement.height + 140}`, '--no-first-run',
        '--disable-background-networking', '--password-store=basic', '--allow-loopback-in-peer-connection',
        '--autoplay-policy=no-user-gesture-required'],
    });
    // The browser's main process: this process's child that playwright started.
    this.browserPid = tree(process.pid).find((pid) => pid !== process.pid && /^chrom/.test(commOf(pid)));
    if (!this.browserPid) throw new Error('the browser\'s process was not found among this process\'s children');
    this.chromiumVersion = this.browser.version();
  }

  async stopServiceAndBrowser() {
    await this.browser?.close().catch(() => {});
    await this.service?.stop();
    this.browser = this.service = null;
  }

  async tearDown() {
    await this.stopServiceAndBrowser();
    this.camera?.stop();
    this.pages?.close();
    await this.probe?.stop();
    this.x?.stop();
  }

  processes() {
    return { service: [this.service.process.pid], browser: tree(this.browserPid) };
  }

  pss() {
    const { service, browser } = this.processes();
    const sum = (pids) => pids.reduce((total, pid) => total + pssKiB(pid), 0);
    return { service: sum(service), browser: sum(browser) };
  }

  async resetColours(codec, n) {
    for (let i = 0; i < n; ++i) {
      const mount = this.mount(codec, i);
      if (this.colours.get(mount) !== kColours[i]) await this.camera.command(`color ${mount} ${hex(kColours[i])}`);
      this.colours.set(mount, kColours[i]);
    }
  }

  // One configuration in one rendering: a fresh browser tab with the bench
  // page, a player forced to `render`, N streams in its cells 0 … N-1.
  async runRow(codec, n, render) {
    const row = { codec, n, render, firstMs: [], switchMs: [], switchTimeouts: 0, problems: [] };
    progress(`${codec} × ${n}, ${render}`);
    let context = null;
    try {
      await this.startServiceAndBrowser();
      context = await this.browser.newContext({ viewport: null });
      const page = await context.newPage();
      await page.goto(this.pages.url('video.html'));
      await page.waitForFunction(() => document.body.dataset.ready === 'yes');
      const box = await waitFor(() => boxOf(screenshot(this.x.display), kElementColour), 10000, 'the page\'s video element');
      const centre = (i) => ({
        x: Math.round(box.left + ((i % kColumns) + 0.5) * box.width / kColumns),
        y: Math.round(box.top + (Math.floor(i / kColumns) + 0.5) * box.height / kColumns),
      });
      await this.resetColours(codec, n);
      const port = this.service.port;
      await page.evaluate((range) => bench.connect(range), { portStart: port, portEnd: port + 1, timeoutMs: 15000 });
      const got = await page.evaluate((r) => bench.createPlayer(r), render);
      if (got !== render) row.problems.push(`asked for ${render}, the service answered ${got}`);
      await sleep(this.options.settleSeconds * 1000);
      const idle = this.pss();

      // First pictures: every stream's startPlay sent back to back.
      const points = Array.from({ length: n }, (_, i) => centre(i));
      await this.probe.watch(5000, points);
      const urls = Array.from({ length: n }, (_, i) => this.camera.url(this.mount(codec, i)));
      const sent = process.hrtime.bigint();
      const shown = Promise.all(points.map((_, i) => this.probe.colourAt(i, kColours[i], sent, 20000 + 1000 * n)));
      await page.evaluate((u) => bench.play(u), urls);
      for (const ns of await shown) if (ns !== null) row.firstMs.push(Number(ns - sent) / 1e6);
      if (row.firstMs.length < n) {
        const name = `${codec}-${n}-${render}-first-pictures`;
        screenshot(this.x.display, name);
        const seen = points.map((_, i) => hex(this.probe.current[i]?.colour ?? 0)).join(' ');
        row.problems.push(`${n - row.firstMs.length} of ${n} streams never showed their colour (the cells show ${seen}; screen in ${name}.png)`);
        if (render === 'page') {
          row.problems.push(`the page's deliveries: ${(await page.evaluate((c) => bench.states(c), n)).join('; ')}`);
          row.problems.push(`its peer connections: ${(await page.evaluate(() => bench.peerStates())).join('; ')}`);
        }
      }
      await this.probe.watch(5000, []);
      if (render === 'page') {
        const deliveries = await page.evaluate((count) => Array.from({ length: count }, (_, i) => bench.player.deliveryOf(i)?.delivery ?? 'none'), n);
        row.deliveries = [...new Set(deliveries)].join('+');
      }

      // CPU and memory while playing.
      await sleep(this.options.settleSeconds * 1000);
      const groups = this.processes();
      const before = { service: cpuOf(groups.service), browser: cpuOf(groups.browser), camera: cpuOf([this.camera.pid]), xvfb: cpuOf([this.x.pid]) };
      const t0 = process.hrtime.bigint();
      await sleep(this.options.cpuSeconds * 1000);
      const wallUs = Number(process.hrtime.bigint() - t0) / 1000;
      const now = this.processes();
      const share = (key, pids) => cpuBetween(before[key], cpuOf(pids)) / wallUs * 100; // % of a core
      row.cpu = {
        service: share('service', now.service),
        browser: share('browser', now.browser),
        camera: share('camera', [this.camera.pid]),
        xvfb: share('xvfb', [this.x.pid]),
      };
      row.browserProcesses = now.browser.length;
      const playing = this.pss();
      row.pssKiB = { service: playing.service - idle.service, browser: playing.browser - idle.browser };

      // Colour switches, the streams in turn, 250–410 ms apart so that they
      // fall on different moments of the 40 ms frame period.
      for (let r = 0; r < this.options.switches; ++r) {
        const k = r % n;
        if (row.firstMs.length < n) break;
        await this.probe.watch(2000, [centre(k)]);
        await sleep(250 + (r * 37) % 160);
        const mount = this.mount(codec, k);
        const target = this.colours.get(mount) === kColours[k] ? (~kColours[k] & 0xFFFFFF) : kColours[k];
        const since = process.hrtime.bigint();
        // Written at once; its answer is waited for after the picture.
        const answered = this.camera.command(`color ${mount} ${hex(target)}`);
        this.colours.set(mount, target);
        const seen = await this.probe.colourAt(0, target, since, 5000);
        await answered;
        if (seen === null) ++row.switchTimeouts;
        else row.switchMs.push(Number(seen - since) / 1e6);
      }
      await this.probe.watch(5000, []);
      const errors = await page.evaluate(() => bench.errors);
      for (const e of errors) row.problems.push(`stream event error: ${JSON.stringify(e)}`);
      await page.evaluate(() => bench.destroy()).catch(() => {});
    } catch (error) {
      row.problems.push(String(error?.message ?? error));
    } finally {
      await context?.close().catch(() => {});
      await this.stopServiceAndBrowser();
    }
    return row;
  }

  async run() {
    const loadBefore = machineBusy();
    await this.setUp();
    const rows = [];
    try {
      for (const { codec, n } of this.options.configs)
        for (const render of this.options.renders.split(',')) rows.push(await this.runRow(codec, n, render));
    } finally {
      await this.tearDown();
    }
    const loadAfter = machineBusy();
    progress('done');
    report(rows, this, loadBefore, loadAfter);
  }
}

// All processes' CPU time machine-wide and this process's children's, for
// the share that other work took meanwhile.
function machineBusy() {
  const cpu = fs.readFileSync('/proc/stat', 'latin1').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  const [user, nice, system, idle, iowait, irq, softirq, steal] = cpu;
  const own = process.resourceUsage();
  return {
    busyUs: (user + nice + system + irq + softirq) * kTickUs,
    totalUs: (user + nice + system + idle + iowait + irq + softirq + steal) * kTickUs,
    ownUs: own.userCPUTime + own.systemCPUTime,
  };
}

// ---- the report ------------------------------------------------------------------------

const fmt = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : '–');
const ratio = (page, native) => (Number.isFinite(page) && Number.isFinite(native) && native > 0 ? `${(page / native).toFixed(2)}×` : '–');

function report(rows, bench, before, after) {
  const { options } = bench;
  const line = (text = '') => process.stdout.write(`${text}\n`);
  line('Page rendering against native rendering of the same streams (page_bench)');
  line(`  date ${new Date().toISOString()}, ${os.cpus().length} × ${os.cpus()[0]?.model ?? '?'}, Linux ${os.release()}`);
  line(`  Chromium ${bench.chromiumVersion} (--disable-gpu) on Xvfb ${kScreen.width}x${kScreen.height} with openbox; service ${path.join(buildDir, 'porthole')}`);
  line(`  camera: 1280x720 at 25 fps, a solid colour per stream, H.264 and H.265 (x264enc/x265enc, zerolatency), RTSP over TCP`);
  line(`  player: layout 16 in a ${kElement.width}x${kElement.height} element (cells of ${kElement.width / kColumns}x${kElement.height / kColumns}); page rows forced "render":"page" (WebRTC), native rows "render":"native"`);
  line(`  PORTHOLE_MAX_TRANSCODES=${options.maxTranscodes}; CPU over ${options.cpuSeconds} s; ${options.switches} colour switches per row`);
  const busy = after.busyUs - before.busyUs;
  const total = after.totalUs - before.totalUs;
  line(`  the whole machine was ${fmt(busy / total * 100, 1)} % busy during the run (all processes, this bench's included)`);
  line();

  const configs = [];
  for (const row of rows) {
    let c = configs.find((x) => x.codec === row.codec && x.n === row.n);
    if (!c) configs.push((c = { codec: row.codec, n: row.n }));
    c[row.render] = row;
  }
  const perStream = (row, key) => (row?.cpu ? (key === 'total' ? row.cpu.service + row.cpu.browser : row.cpu[key]) / row.n : NaN);
  const figures = [
    ['first picture, median of the streams (ms)', (r) => quantile(r.firstMs, 0.5), 0],
    ['first picture, slowest stream (ms)', (r) => (r.firstMs.length ? Math.max(...r.firstMs) : NaN), 0],
    ['switch to pixel, median (ms)', (r) => quantile(r.switchMs, 0.5), 0, 'goal ≤ 1.25× (H.264)'],
    ['switch to pixel, p90 (ms)', (r) => quantile(r.switchMs, 0.9), 0],
    ['CPU per stream, service + browser (% of a core)', (r) => perStream(r, 'total'), 1, 'goal ≤ 1.5× (H.264)'],
    ['  of which the service', (r) => perStream(r, 'service'), 1],
    ['  of which the browser (all its processes)', (r) => perStream(r, 'browser'), 1],
    ['PSS per stream, service + browser (MiB)', (r) => (r.pssKiB ? (r.pssKiB.service + r.pssKiB.browser) / 1024 / r.n : NaN), 1],
    ['  of which the service', (r) => (r.pssKiB ? r.pssKiB.service / 1024 / r.n : NaN), 1],
    ['camera, % of a core (not counted above)', (r) => r.cpu?.camera, 0],
    ['Xvfb, % of a core (not counted above)', (r) => r.cpu?.xvfb, 0],
  ];
  line(`| figure | ${configs.map((c) => `${c.codec} ×${c.n}: native | page | page/native`).join(' | ')} | goal |`);
  line(`|---|${configs.map(() => '---:|---:|---:').join('|')}|---|`);
  for (const [name, get, digits, goal] of figures) {
    const cells = configs.map((c) => {
      const nv = c.native ? get(c.native) : NaN;
      const pg = c.page ? get(c.page) : NaN;
      return `${fmt(nv, digits)} | ${fmt(pg, digits)} | ${ratio(pg, nv)}`;
    });
    line(`| ${name} | ${cells.join(' | ')} | ${goal ?? ''} |`);
  }
  line();

  const h264 = configs.filter((c) => c.codec === 'h264');
  line('Against the goals (H.264 forwarded to the page):');
  for (const c of h264) {
    if (!c.native || !c.page) continue;
    const lat = quantile(c.page.switchMs, 0.5) / quantile(c.native.switchMs, 0.5);
    const cpu = perStream(c.page, 'total') / perStream(c.native, 'total');
    const verdict = (v, goal) => (Number.isFinite(v) ? (v <= goal ? 'met' : 'missed') : 'not measured');
    line(`  ${c.n} stream(s): latency ${fmt(lat, 2)}× native (goal ≤ 1.25×: ${verdict(lat, 1.25)}), ` +
      `CPU ${fmt(cpu, 2)}× native (goal ≤ 1.5×: ${verdict(cpu, 1.5)})`);
  }
  const h265 = configs.filter((c) => c.codec === 'h265' && c.native && c.page);
  if (h265.length) {
    line('Transcode cost per stream (H.265 to H.264 for the page), % of a core:');
    for (const c of h265) {
      const service = perStream(c.page, 'service') - perStream(c.native, 'service');
      const total = perStream(c.page, 'total') - perStream(c.native, 'total');
      const forwarded = configs.find((x) => x.codec === 'h264' && x.n === c.n && x.page);
      const overForward = forwarded ? perStream(c.page, 'service') - perStream(forwarded.page, 'service') : NaN;
      line(`  ${c.n} stream(s): service ${fmt(service, 1)} more than native H.265; ` +
        `service + browser ${fmt(total, 1)} more; service ${fmt(overForward, 1)} more than forwarded H.264 in the page`);
    }
  }
  const notes = [];
  for (const row of rows) {
    if (row.switchTimeouts) notes.push(`${row.codec} ×${row.n} ${row.render}: ${row.switchTimeouts} switches not seen within 5 s`);
    for (const p of row.problems) notes.push(`${row.codec} ×${row.n} ${row.render}: ${p}`);
  }
  line();
  line(notes.length ? `Notes:\n${notes.map((n) => `  - ${n}`).join('\n')}` : 'Notes: none (every stream showed, every switch was seen)');
  line(`  total bench time ${((Date.now() - started) / 1000).toFixed(0)} s`);
}

const bench = new PageBench(parseOptions(process.argv.slice(2)));
bench.run().catch((error) => {
  console.error(error);
  process.exit(1);
});
