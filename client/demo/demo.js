// A camera wall built on Porthole's client only: four sub-windows in a 2×2
// layout, a URL and play/stop per sub-window, snapshot, recording, full
// screen, and a menu that opens over the video.

import { connect } from '../index.js';

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);
let player = null;
let recording = false;

function log(text) {
  $('log').textContent = `${new Date().toLocaleTimeString()} ${text}\n` + $('log').textContent;
}

function status(text, kind) {
  $('status').textContent = text;
  $('status').className = kind ?? '';
}

async function run(what, action) {
  try {
    const reply = await action();
    log(`${what}: ${reply ? JSON.stringify(reply) : 'done'}`);
  } catch (error) {
    log(`${what} failed: ${error.message}`);
  }
}

function buildRows() {
  for (let i = 0; i < 4; ++i) {
    const row = document.createElement('tr');
    row.innerHTML = `<td>${i + 1}</td><td><input id="url${i}" placeholder="rtsp://…"></td>
      <td><button data-play="${i}">Play</button></td><td><button data-stop="${i}">Stop</button></td>`;
    $('rows').append(row);
    $(`url${i}`).value = params.get(`url${i}`) ?? '';
  }
  $('rows').addEventListener('click', (event) => {
    const play = event.target.dataset.play;
    const stop = event.target.dataset.stop;
    if (play !== undefined)
      run(`play ${Number(play) + 1}`, () => player.play($(`url${play}`).value.trim(), { wndIndex: Number(play) }));
    if (stop !== undefined) run(`stop ${Number(stop) + 1}`, () => player.stop({ wndIndex: Number(stop) }));
  });
}

function wireButtons() {
  $('snapshot').onclick = () => run('snapshot', () => player.capture());
  $('record').onclick = () =>
    run(recording ? 'recording stopped' : 'recording', async () => {
      const reply = recording ? await player.stopRecording() : await player.startRecording();
      recording = !recording;
      $('record').textContent = recording ? 'Stop recording' : 'Record (selected)';
      return reply;
    });
  $('fullscreen').onclick = () => run('full screen', () => player.fullScreen());
  // The menu lies over the video: while it is open, it is cut out of the plugin window.
  $('menu-button').onclick = () => {
    $('menu').hidden = false;
    player?.addOverlay($('menu'), { round: 16 });
  };
  $('menu-close').onclick = () => {
    $('menu').hidden = true;
    player?.removeOverlay($('menu'));
  };
}

async function start() {
  buildRows();
  wireButtons();
  try {
    const client = await connect();
    status(`connected on port ${client.port} over ${client.transport}`, 'ok');
    client.on('window.onPluginEventHandler', (e) => log(`sub-window ${e.wndIndex + 1}: ${e.event} ${e.message ?? ''}`));
    client.on('disconnected', () => status('Porthole went away; reconnecting…', 'bad'));
    client.on('reconnected', (e) => status(`reconnected on port ${e.port}`, 'ok'));
    player = await client.createPlayer($('video'));
    await player.setLayout(4);
    for (let i = 0; i < 4; ++i) {
      const url = $(`url${i}`).value.trim();
      if (url) await run(`play ${i + 1}`, () => player.play(url, { wndIndex: i }));
    }
  } catch (error) {
    status(error.message, 'bad');
    log(`${error.code}: ${error.message}`);
  }
}

start();
