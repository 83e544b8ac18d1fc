// The processes an end-to-end test starts, each the leader of a process group
// of its own, so that stopping one stops all it started (Weston's XWayland,
// the browser's renderers). A process is also told to end (SIGTERM) when the
// test's process dies, however it dies (setpriv --pdeathsig); whatever is
// left when the test's process exits is killed with its group.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';

const owned = new Set();
const folders = new Set();

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // The group is gone already.
  }
}

export function spawnOwned(command, args, options = {}) {
  const child = spawn('setpriv', ['--pdeathsig', 'TERM', '--', command, ...args], { ...options, detached: true });
  owned.add(child);
  child.on('exit', () => owned.delete(child));
  return child;
}

// SIGTERM to the group; SIGKILL to what is left of it after `graceMs`.
export async function stopOwned(child, graceMs = 5000) {
  if (!child?.pid) return;
  if (child.exitCode === null && child.signalCode === null) {
    const exited = once(child, 'exit');
    killGroup(child.pid, 'SIGTERM');
    let timer;
    await Promise.race([exited, new Promise((resolve) => { timer = setTimeout(resolve, graceMs); })]);
    clearTimeout(timer);
  }
  killGroup(child.pid, 'SIGKILL');
}

// A folder removed when the test's process exits, whatever happened.
export function ownFolder(folder) {
  folders.add(folder);
  return folder;
}

export function removeFolder(folder) {
  folders.delete(folder);
  fs.rmSync(folder, { recursive: true, force: true });
}

process.on('exit', () => {
  for (const child of owned) killGroup(child.pid, 'SIGKILL');
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]])
  process.on(signal, () => process.exit(128 + number));

// Resolves with the first match of `pattern` in what `stream` writes, also
// copied to `log` (a file descriptor) when given; rejects when `child` ends
// first or after `ms`.
export function matchOutput(child, stream, pattern, ms, what) {
  let text = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => done(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
    const onData = (chunk) => {
      text += chunk;
      const match = pattern.exec(text);
      if (match) done(null, match);
    };
    const onExit = (code, signal) => done(new Error(`${what}: the process ended first (${signal ?? `exit ${code}`})`));
    function done(error, match) {
      clearTimeout(timer);
      stream.off('data', onData);
      child.off('exit', onExit);
      if (error) reject(error);
      else resolve(match);
    }
    stream.on('data', onData);
    child.on('exit', onExit);
  });
}

// Resolves when `name` exists in `folder` (watched, not polled); rejects when
// `child` ends first or after `ms`.
export function fileAppears(folder, name, child, ms) {
  return new Promise((resolve, reject) => {
    const watcher = fs.watch(folder);
    const timer = setTimeout(() => done(new Error(`timed out after ${ms} ms waiting for ${folder}/${name}`)), ms);
    const onExit = (code, signal) => done(new Error(`${name} never appeared: the process ended (${signal ?? `exit ${code}`})`));
    function done(error) {
      clearTimeout(timer);
      watcher.close();
      child.off('exit', onExit);
      if (error) reject(error);
      else resolve();
    }
    watcher.on('change', () => { if (fs.existsSync(`${folder}/${name}`)) done(null); });
    child.on('exit', onExit);
    // It may have appeared before the watch began.
    if (fs.existsSync(`${folder}/${name}`)) done(null);
  });
}
