import assert from 'node:assert/strict';
import { test } from 'node:test';

import { browserCodecs, firstDelivery } from '../src/page/browserCodecs.js';
import { fakeMediaSource, fakeRtpReceiver } from './pageFakes.js';

// isTypeSupported of a browser that plays the MP4 sample entries listed.
const mse = (...entries) => fakeMediaSource({ supported: (type) => entries.some((entry) => type.includes(`"${entry}`)) });

test('codecs: what WebRTC and MSE decode, in lowercase names; unknown WebRTC is left out', () => {
  const chromium = ['video/VP8', 'video/rtx', 'video/VP9', 'video/H264', 'video/H264', 'video/AV1', 'video/red', 'video/ulpfec'];
  const throwing = { getCapabilities() { throw new Error('not now'); } };
  for (const [label, env, expected] of [
    ['Chromium', { RTCRtpReceiver: fakeRtpReceiver(chromium), MediaSource: mse('avc1') }, { webrtc: ['h264', 'vp8', 'vp9', 'av1'], mse: ['h264'] }],
    // Firefox ESR without the OpenH264 plug-in: no H.264 over WebRTC, but MSE has it.
    ['Firefox', { RTCRtpReceiver: fakeRtpReceiver(['video/VP8', 'video/VP9']), MediaSource: mse('avc1') }, { webrtc: ['vp8', 'vp9'], mse: ['h264'] }],
    ['H.265 both ways', { RTCRtpReceiver: fakeRtpReceiver(['video/h265', 'video/H264']), MediaSource: mse('avc1', 'hvc1') }, { webrtc: ['h264', 'h265'], mse: ['h264', 'h265'] }],
    ['H.265 as hev1', { RTCRtpReceiver: fakeRtpReceiver([]), MediaSource: mse('hev1') }, { webrtc: [], mse: ['h265'] }],
    ['no RTCRtpReceiver', { MediaSource: mse('avc1') }, { mse: ['h264'] }],
    ['no getCapabilities', { RTCRtpReceiver: {}, MediaSource: mse('avc1') }, { mse: ['h264'] }],
    ['getCapabilities throws', { RTCRtpReceiver: throwing, MediaSource: mse('avc1') }, { mse: ['h264'] }],
    ['no MediaSource', { RTCRtpReceiver: fakeRtpReceiver(['video/H264']) }, { webrtc: ['h264'], mse: [] }],
    ['nothing', {}, { mse: [] }],
  ]) assert.deepEqual(browserCodecs(env), expected, label);

  // The types MSE is asked about: the profiles the service delivers.
  const MediaSource = mse();
  browserCodecs({ MediaSource });
  assert.deepEqual(MediaSource.asked, [
    'video/mp4; codecs="avc1.42E01F"', 'video/mp4; codecs="hvc1.1.6.L93.B0"', 'video/mp4; codecs="hev1.1.6.L93.B0"',
  ]);
});

test('first delivery: WebRTC with its H.264 (or unknown), else MSE with H.264, else WebRTC', () => {
  for (const [codecs, expected] of [
    [{ webrtc: ['h264', 'vp8'], mse: ['h264'] }, 'webrtc'],
    [{ webrtc: ['h264'], mse: [] }, 'webrtc'],
    [{ mse: [] }, 'webrtc'],
    [{ mse: ['h264'] }, 'webrtc'],
    [{ webrtc: ['vp8', 'vp9'], mse: ['h264'] }, 'mse'],
    [{ webrtc: [], mse: ['h264', 'h265'] }, 'mse'],
    [{ webrtc: ['vp8'], mse: ['h265'] }, 'webrtc'],
    [{ webrtc: [], mse: [] }, 'webrtc'],
  ]) assert.equal(firstDelivery(codecs), expected, JSON.stringify(codecs));
});
