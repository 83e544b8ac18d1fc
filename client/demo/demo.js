// A camera wall built on Porthole's client only: four sub-windows in a 2×2
// layout, a URL and play/stop per sub-window, snapshot, recording, full
// screen, and a menu that opens over the video. The rendering (a native
// window, or the page) and the page's delivery are chosen at the top (or by
// ?render=…&delivery=…); a change makes the player again.

import { connect } from '../index.js';
import { describeEvent, describeFailure, describeReply } from './eventLog.js';

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);
let client = null;
let player = null;
let recording = false;
const kLogEntries = 200;

// Newest first, one entry per event or reply: the words, and the JSON they
// were made from behind a disclosure triangle.
function log(text, detail) {
  const entry = document.createElement(detail ? 'details' : 'div');
  entry.className = 'entry';
  const line = document.createElement(detail ? 'summary' : 'span');
  const time = document.createElement('time');
  time.textContent = new Date().toTimeString().slice(0, 8);
  line.append(time, ` ${text}`);
  entry.append(line);
  if (detail) {
    const json = document.createElement('pre');
    json.textContent = JSON.stringify(detail, null, 2);
    entry.append(json);
  }
  $('log').prepend(entry);
  while ($('log').childElementCount > kLogEntries) $('log').lastElementChild.remove();
}

function status(text, kind) {
  $('status').textContent = text;
  $('status').className = kind ?? '';
}

// Sends one command through `action` and logs how it went; true when it went.
async function run(cmd, action, wndIndex) {
  try {
    const reply = await action();
    log(describeReply(cmd, reply, wndIndex), reply);
    return true;
  } catch (error) {
    log(describeFailure(cmd, error, wndIndex), error.reply);
    return false;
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
    const { play, stop } = event.target.dataset;
    if (play !== undefined) {
      const wndIndex = Number(play);
      run('video.startPlay', () => player.play($(`url${play}`).value.trim(), { wndIndex }), wndIndex);
    }
    if (stop !== undefined) {
      const wndIndex = Number(stop);
      run('video.stop', () => player.stop({ wndIndex }), wndIndex);
    }
  });
}

function wireButtons() {
  $('snapshot').onclick = () => run('video.capture', () => player.capture());
  $('record').onclick = async () => {
    const went = recording
      ? await run('video.stopSave', () => player.stopRecording())
      : await run('video.startSave', () => player.startRecording());
    if (!went) return;
    recording = !recording;
    $('record').textContent = recording ? 'Stop recording' : 'Record (selected)';
  };
  $('fullscreen').onclick = () => run('video.fullScreen', () => player.fullScreen());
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

function describeDelivery(wndIndex, state) {
  const where = `sub-window ${wndIndex + 1}`;
  if (!state) return `${where}: delivery ended`;
  const how = state.delivery === 'webrtc' ? 'WebRTC' : 'MSE';
  if (state.state === 'failed') return `${where}: ${how} failed (error ${state.code}: ${state.message})`;
  return `${where}: ${how} ${state.state === 'shown' ? 'shows pictures' : 'connecting'} (session ${state.session})`;
}

// (Re)makes the player with the chosen rendering and delivery, lays out four
// sub-windows and plays the URLs filled in.
async function makePlayer() {
  await player?.destroy();
  player = null;
  recording = false;
  $('record').textContent = 'Record (selected)';
  const render = $('render').value;
  const delivery = $('delivery').value || undefined;
  try {
    player = await client.createPlayer($('video'), {
      render,
      delivery,
      onDelivery: (wndIndex, state) => log(describeDelivery(wndIndex, state), state),
    });
  } catch (error) {
    log(describeFailure('window.createWnd', error), error.reply);
    status(error.message, 'bad');
    return;
  }
  const how = player.render === 'page' ? `in the page (${player.delivery})` : 'in a native window';
  status(`connected on port ${client.port} over ${client.transport}; video ${how}`, 'ok');
  log(`player made: video ${how}`);
  await run('video.arrangeWindow', () => player.setLayout(4));
  for (let i = 0; i < 4; ++i) {
    const url = $(`url${i}`).value.trim();
    if (url) await run('video.startPlay', () => player.play(url, { wndIndex: i }), i);
  }
}

async function start() {
  buildRows();
  wireButtons();
  $('render').value = ['auto', 'native', 'page'].includes(params.get('render')) ? params.get('render') : 'auto';
  $('delivery').value = ['webrtc', 'mse'].includes(params.get('delivery')) ? params.get('delivery') : '';
  try {
    client = await connect();
    status(`connected on port ${client.port} over ${client.transport}`, 'ok');
    client.on('window.onPluginEventHandler', (e) => log(describeEvent(e), e));
    client.on('disconnected', () => {
      status('Porthole went away; reconnecting…', 'bad');
      log('Porthole went away; reconnecting');
    });
    client.on('reconnected', (e) => {
      status(`reconnected on port ${e.port}`, 'ok');
      log(`reconnected on port ${e.port}; the streams start again`);
    });
    $('render').onchange = makePlayer;
    $('delivery').onchange = makePlayer;
    await makePlayer();
  } catch (error) {
    status(error.message, 'bad');
    log(error.message, error.reply);
  }
}

start();
