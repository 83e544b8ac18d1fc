import assert from 'node:assert/strict';
import { test } from 'node:test';

import { firstDelivery } from '../src/page/browserCodecs.js';
import { kProbeMs, probeIce } from '../src/page/iceProbe.js';
import { FakeClock } from './pageFakes.js';

// A peer connection whose gathering the test scripts: `gather` is what the
// browser does once the offer is set (a candidate, the end of candidates, or nothing).
function peerConnection(gather) {
  const made = [];
  class ProbePeerConnection {
    constructor(config) {
      this.config = config;
      this.channels = [];
      this.closed = false;
      made.push(this);
    }
    createDataChannel(label) {
      this.channels.push(label);
      return {};
    }
    async createOffer() {
      return { type: 'offer', sdp: 'v=0' };
    }
    async setLocalDescription() {
      gather(this);
    }
    close() {
      this.closed = true;
    }
  }
  return { RTCPeerConnection: ProbePeerConnection, made };
}

test('the probe: a candidate of the browser\'s own says WebRTC can connect, none within the bound that it cannot', async () => {
  for (const [what, gather, expected] of [
    ['a host candidate', (pc) => pc.onicecandidate?.({ candidate: { candidate: 'candidate:1 1 udp 1 192.0.2.1 9 typ host' } }), true],
    ['the end of candidates and nothing else', (pc) => pc.onicecandidate?.({ candidate: null }), false],
    ['an empty candidate', (pc) => pc.onicecandidate?.({ candidate: { candidate: '' } }), false],
    ['nothing at all (a loopback-only machine)', () => {}, false],
  ]) {
    const clock = new FakeClock();
    const view = peerConnection(gather);
    const probe = probeIce(view, { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout });
    await new Promise((resolve) => setImmediate(resolve));
    clock.advance(kProbeMs);
    assert.equal(await probe, expected, what);
    const [pc] = view.made;
    assert.deepEqual(pc.config, { iceServers: [] }, what);
    assert.equal(pc.closed, true, `${what}: the probe's connection is closed`);
    assert.equal(clock.pending, 0, `${what}: no timer is left`);
    // Asked again, the page's window gives the same answer without a new probe.
    assert.equal(await probeIce(view), expected, what);
    assert.equal(view.made.length, 1, what);
  }
});

test('the probe answers null where the browser has no RTCPeerConnection', async () => {
  assert.equal(await probeIce({}), null);
});

test('first delivery: where WebRTC cannot connect, MSE with H.264 first', () => {
  for (const [codecs, ice, expected] of [
    [{ webrtc: ['h264'], mse: ['h264'] }, false, 'mse'],
    [{ webrtc: ['h264'], mse: ['h264'] }, true, 'webrtc'],
    [{ webrtc: ['h264'], mse: ['h264'] }, null, 'webrtc'],
    [{ webrtc: ['h264'], mse: [] }, false, 'webrtc'], // MSE cannot play it: WebRTC's own failure tells
  ]) assert.equal(firstDelivery(codecs, ice), expected, `${JSON.stringify(codecs)} ice ${ice}`);
});
