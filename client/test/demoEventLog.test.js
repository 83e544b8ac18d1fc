import assert from 'node:assert/strict';
import { test } from 'node:test';

import { abbreviate, describeEvent, describeFailure, describeReply } from '../demo/eventLog.js';
import { PortholeError, ErrorCode } from '../index.js';

const uuid = '{5a652738-cc9f-403f-a314-dceb3fdeba11}';
const camera = 'rtsp://127.0.0.1:44977';
// As the service sends them: `message` repeats the event's name when it has nothing to add.
const event = (fields) => ({ cmd: 'window.onPluginEventHandler', errorCode: 0, errorModule: '', uuid, ...fields });

test('an event is one line in words, with its sub-window, each word once', () => {
  for (const [fields, expected] of [
    [{ event: 'connecting', message: 'connecting', wndIndex: 3, url: `${camera}/garage` }, 'sub-window 4: connecting'],
    [{ event: 'playing', message: 'playing', wndIndex: 3, url: `${camera}/garage`, width: 640, height: 360, reconnected: false },
      'sub-window 4: playing, 640×360'],
    [{ event: 'playing', message: 'playing', wndIndex: 0, width: 1280, height: 720, reconnected: true },
      'sub-window 1: playing again after reconnecting, 1280×720'],
    [{ event: 'error', message: 'Unauthorized', wndIndex: 0, errorCode: 103 }, 'sub-window 1: cannot play: Unauthorized (error 103)'],
    [{ event: 'error', message: 'error', wndIndex: 1, errorCode: 102 },
      'sub-window 2: cannot play: the host refused the connection (error 102)'],
    [{ event: 'error', wndIndex: 1, errorCode: 199 }, 'sub-window 2: cannot play (error 199)'],
    [{ event: 'disconnected', message: 'the stream was lost', wndIndex: 2, errorCode: 106 },
      'sub-window 3: stream lost: the stream was lost (error 106)'],
    [{ event: 'reconnecting', message: 'reconnecting', wndIndex: 2, attempt: 2, intervalMs: 4000 },
      'sub-window 3: reconnecting, attempt 2 in 4 s'],
    [{ event: 'eos', message: 'eos', wndIndex: 0 }, 'sub-window 1: reached the end'],
    [{ event: 'recorded', message: 'recorded', wndIndex: 0, filepath: '/root/Porthole/Record/20261213-154322-766_0.mp4' },
      'sub-window 1: recording saved to /root/Porthole/Record/20261213-154322-766_0.mp4'],
    [{ event: 'recordError', message: 'No space left on device', wndIndex: 0, errorCode: 108, filepath: '/tmp/a.mp4' },
      'sub-window 1: recording failed: No space left on device (error 108)'],
    [{ event: 'syncedSoundEnded', message: "the video's stream ended", wndIndex: 1, soundUrl: 'file:///a.ogg' },
      'sub-window 2: sound track ended with the video'],
    // Sound files belong to no sub-window.
    [{ event: 'audioStarted', message: 'audioStarted', url: 'file:///home/u/door.ogg', duration: 2500 },
      'sound file playing: file:///home/u/door.ogg (2.5 s)'],
    [{ event: 'audioError', message: 'Could not open resource', errorCode: 105, url: 'file:///x.ogg' },
      'sound file failed: Could not open resource (error 105)'],
    // An event this page does not know yet still reads, with its message.
    [{ event: 'motionDetected', message: 'motion in zone 2', wndIndex: 1 }, 'sub-window 2: motionDetected: motion in zone 2'],
    [{ event: 'motionDetected', message: 'motionDetected', wndIndex: 1 }, 'sub-window 2: motionDetected'],
  ]) {
    assert.equal(describeEvent(event(fields)), expected, JSON.stringify(fields));
  }
});

test('a reply is one line without the JSON plumbing, long paths shortened', () => {
  const reply = (fields) => ({ errorCode: 0, errorModule: '', sequence: '6', uuid, ...fields });
  const longPath = '/home/someone/Porthole/Capture/with/many/folders/20261213-154320-120_0.jpg';
  for (const [cmd, answer, wndIndex, expected] of [
    ['video.startPlay', reply({ url: `${camera}/yard`, wndIndex: 1 }), 1, `sub-window 2: started ${camera}/yard`],
    ['video.stop', null, 2, 'sub-window 3: stopped'],
    ['video.stop', reply({}), 2, 'sub-window 3: stopped'],
    ['video.capture', reply({ filepath: longPath, width: 640, height: 360, wndIndex: 0 }), undefined,
      'sub-window 1: snapshot saved to /home/someone/…/20261213-154320-120_0.jpg (640×360)'],
    ['video.startSave', reply({ audio: false, filepath: '/root/Porthole/Record/20261213-154322-766_0.mp4', format: 'mp4', wndIndex: 0 }),
      undefined, 'sub-window 1: recording to /root/Porthole/Record/20261213-154322-766_0.mp4 (MP4, no sound)'],
    ['video.stopSave', reply({ filepath: '/root/a.mp4', wndIndex: 0 }), undefined, 'sub-window 1: recording stopped; finishing /root/a.mp4'],
    ['video.fullScreen', null, undefined, 'full screen'],
    // Commands without words of their own: the keys that say something.
    ['video.fast', reply({ rate: 2, wndIndex: 0 }), undefined, 'sub-window 1: video.fast: rate 2'],
    ['video.getOSDTime', reply({ source: 'rtcp', isoTime: '2026-12-13T15:43:25.120Z' }), undefined,
      'video.getOSDTime: source rtcp, isoTime 2026-12-13T15:43:25.120Z'],
    ['video.getPlayInfo', reply({ state: 'playing', live: true, width: 640, height: 360, frameRate: 25, codec: 'H.264 (High Profile)' }),
      undefined, 'video.getPlayInfo: state playing, live true, width 640, height 360, 2 more'],
    ['video.resume', reply({}), undefined, 'video.resume: done'],
    ['video.resume', null, 0, 'sub-window 1: video.resume: done'],
  ]) {
    const line = describeReply(cmd, answer, wndIndex);
    assert.equal(line, expected, cmd);
    assert.doesNotMatch(line, /errorCode|sequence|uuid|[{}"]/);
  }
});

test('a failed request says what did not happen and why', () => {
  const serviceError = (reply) =>
    new PortholeError(ErrorCode.ServiceError, `"x" failed: error /${reply.errorCode}`, { errorCode: reply.errorCode, reply });
  for (const [cmd, error, wndIndex, expected] of [
    ['video.capture', serviceError({ errorCode: 9, wndIndex: 2 }), undefined, 'sub-window 3: no snapshot: the sub-window plays nothing (error 9)'],
    // The service counts sub-windows from 0; the page's words, from 1, win.
    ['video.capture', serviceError({ errorCode: 9, errorMessage: 'sub-window 0 plays nothing' }), undefined,
      'no snapshot: the sub-window plays nothing (error 9)'],
    ['video.startSave', serviceError({ errorCode: 15 }), undefined, 'cannot record: already doing that, or not doing it (error 15)'],
    ['video.startPlay', serviceError({ errorCode: 2 }), 0, 'sub-window 1: cannot start: the URL has a scheme the command does not take (error 2)'],
    ['video.getDownloadStatus', serviceError({ errorCode: 16, errorMessage: 'the redirect was not followed' }), undefined,
      'video.getDownloadStatus failed: the redirect was not followed (error 16)'],
    ['video.stop', new PortholeError(ErrorCode.Timeout, '"video.stop": no answer within 10000 ms'), 1,
      'sub-window 2: cannot stop: "video.stop": no answer within 10000 ms'],
  ]) {
    assert.equal(describeFailure(cmd, error, wndIndex), expected, cmd);
  }
});

test('long values are cut in the middle, keeping the start and the last part', () => {
  for (const [text, max, expected] of [
    ['rtsp://127.0.0.1:44977/garage', 48, 'rtsp://127.0.0.1:44977/garage'],
    ['/root/Porthole/Capture/20261213-154320-120_0.jpg', 40, '/root/…/20261213-154320-120_0.jpg'],
    ['/home/alice/Porthole/Capture/20261213-154320-120_0.jpg', 48, '/home/alice/Porthole/…/20261213-154320-120_0.jpg'],
    ['rtsp://camera-in-the-back-yard.example.local:8554/Streaming/Channels/101', 48, 'rtsp://camera-in-the-bac…/Streaming/Channels/101'],
    ['x'.repeat(80), 20, `${'x'.repeat(9)}…${'x'.repeat(10)}`],
    // A last part too long to keep whole is cut like any text.
    [`/tmp/${'y'.repeat(60)}.mp4`, 30, `/tmp/${'y'.repeat(9)}…${'y'.repeat(11)}.mp4`],
  ]) {
    const short = abbreviate(text, max);
    assert.equal(short, expected, text);
    assert.ok(short.length <= max, `${short} is longer than ${max}`);
  }
});
