// A sub-window's stream delivered by WebRTC: the service offers, the page
// answers; candidates go both ways over the page's connection (`signal`).
// ICE stays on the loopback, so no STUN or TURN server is configured.

import { Deadline } from './Deadline.js';
import { PageCode } from './pageCodes.js';
import { videoErrorCode, videoErrorMessage, watchVideo } from './videoWatch.js';

// How long the browser may take to find its first ICE candidate once the
// answer is set. Browsers gather no loopback candidates, and on a machine
// whose only network is the loopback they find none and never say so:
// Chromium's gathering stays 'gathering', Firefox's 'new'. Elsewhere the
// first host candidate comes some 10 ms after the answer (Chromium's mDNS
// ones too); 500 ms is fifty times that, and leaves the rest of a second and
// a half for the first picture by MSE. A browser whose gathering completes
// without a candidate (a policy) fails at once.
export const kGatherMs = 500;

// How long ICE may take to connect. On the loopback it takes some tens of
// milliseconds, a few hundred on a machine busy starting a page of players;
// 5 s leaves ten times that and still brings the pictures by MSE soon where
// WebRTC cannot connect for a reason the page cannot see (a browser whose
// gathering never ends, candidates that reach nothing).
export const kConnectMs = 5000;

// How long the first picture may take once connected: the service starts
// at a key frame and asks the camera for one, but a camera that ignores the
// request sends its next in its own time (a long GOP, several seconds).
export const kFirstPictureMs = 10000;

export class WebRtcDelivery {
  // `signal(message)` sends {type, sdp} or {type, candidate, sdpMLineIndex};
  // `failed(code, message)` and `shown()` report, each at most once.
  // `timers`: the clock ({ setTimeout, clearTimeout }); `canShow()`: whether
  // the page can present a picture now (not while the tab is in the
  // background): the first picture's time waits for it.
  constructor({ video, RTCPeerConnection, signal, failed, shown, gatherMs = kGatherMs, connectMs = kConnectMs,
    firstPictureMs = kFirstPictureMs, timers, canShow = () => true }) {
    this.kind = 'webrtc';
    this._video = video;
    this._signal = signal;
    this._failed = failed;
    this._shown = shown;
    this._closed = false;
    this._remoteSet = false;
    this._candidates = []; // remote candidates that came before the offer was applied
    this._gathered = 0; // the browser's own candidates
    this._connected = false;
    this._pictured = false;
    this._stopWatch = null;
    this._stream = null; // what the video plays
    this._firstPictureMs = firstPictureMs;
    this._canShow = canShow;
    this._deadline = new Deadline(timers);
    this._gatherMs = gatherMs;
    this._gathering = new Deadline(timers); // for the first candidate of the browser's own
    this._onVideoError = () => this._fail(videoErrorCode(video, PageCode.WebRtcFailed), videoErrorMessage(video, 'the video failed'));
    if (typeof RTCPeerConnection !== 'function') {
      this._pc = null;
      queueMicrotask(() => this._fail(PageCode.WebRtcFailed, 'WebRTC is off in this browser'));
      return;
    }
    const pc = new RTCPeerConnection({ iceServers: [] });
    this._pc = pc;
    pc.onicecandidate = (event) => {
      if (this._closed) return;
      // A null candidate ends the gathering; an empty one ends a generation's.
      if (!event.candidate) {
        this._gatheringDone();
        return;
      }
      if (event.candidate.candidate) this._gathered += 1;
      this._signal({ type: 'candidate', candidate: event.candidate.candidate, sdpMLineIndex: event.candidate.sdpMLineIndex ?? 0 });
    };
    pc.onicegatheringstatechange = () => {
      if (pc.iceGatheringState === 'complete') this._gatheringDone();
    };
    pc.ontrack = (event) => this._track(event);
    pc.oniceconnectionstatechange = () => {
      const state = pc.iceConnectionState;
      if (state === 'connected' || state === 'completed') this._onConnected();
      if (state === 'failed') this._fail(PageCode.WebRtcFailed, 'ICE failed');
    };
    this._deadline.start(connectMs, () => this._fail(PageCode.WebRtcFailed, `ICE did not connect within ${connectMs} ms`));
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === 'failed') this._fail(PageCode.WebRtcFailed, 'the peer connection failed (ICE or DTLS)');
    };
  }

  async offer(sdp) {
    if (!this._pc || this._closed) return;
    try {
      await this._pc.setRemoteDescription({ type: 'offer', sdp });
      this._remoteSet = true;
      for (const candidate of this._candidates.splice(0)) await this._addCandidate(candidate);
      const answer = await this._pc.createAnswer();
      await this._pc.setLocalDescription(answer);
      if (this._closed) return;
      if (!this._gathered && !this._connected) {
        const ms = this._gatherMs;
        this._gathering.start(ms, () => this._gatheringDone(`the browser found no ICE candidate within ${ms} ms (no network it may use for WebRTC)`));
      }
      this._signal({ type: 'answer', sdp: this._pc.localDescription?.sdp ?? answer.sdp });
    } catch (error) {
      this._fail(PageCode.WebRtcFailed, `the offer was refused: ${error.message}`);
    }
  }

  candidate(candidate, sdpMLineIndex) {
    if (!this._pc || this._closed) return;
    const value = { candidate: candidate ?? '', sdpMLineIndex: sdpMLineIndex ?? 0 };
    if (!this._remoteSet) this._candidates.push(value);
    else this._addCandidate(value);
  }

  async _addCandidate(value) {
    try {
      await this._pc.addIceCandidate(value);
    } catch {
      // One unusable candidate is no failure: ICE says so if none works.
    }
  }

  // Each track of the offer comes on its own (the pictures, the sound), not
  // always in one stream (a track without a stream id comes in none): the
  // first makes the video's stream, the others join it.
  _track(event) {
    if (this._closed) return;
    const video = this._video;
    if (this._stream) {
      const stream = this._stream;
      if (event.track && typeof stream.addTrack === 'function' && !stream.getTracks?.().includes(event.track))
        stream.addTrack(event.track);
      return;
    }
    const stream = event.streams?.[0] ?? (typeof MediaStream === 'function' ? new MediaStream([event.track]) : null);
    if (!stream) return;
    this._stream = stream;
    video.srcObject = stream;
    this._stopWatch = watchVideo(video, { error: this._onVideoError, shown: () => this._onShown() });
  }

  // The browser gathered all it will. Without a candidate of its own it has
  // no address to check from, and ICE would only wait for its time-out.
  _gatheringDone(message = 'the browser gathered no ICE candidate (no network it may use for WebRTC)') {
    if (this._closed || this._gathered > 0 || this._connected) return;
    this._fail(PageCode.WebRtcFailed, message);
  }

  _onConnected() {
    if (this._connected || this._closed) return;
    this._connected = true;
    if (this._pictured) return;
    const ms = this._firstPictureMs;
    this._deadline.start(ms, () => this._fail(PageCode.WebRtcFailed, `no picture within ${ms} ms of connecting`),
      () => !this._canShow());
  }

  _onShown() {
    if (this._closed || this._pictured) return;
    this._pictured = true;
    this._deadline.stop();
    this._shown();
  }

  _fail(code, message) {
    this._deadline.stop();
    this._gathering.stop();
    if (this._closed) return;
    this._failed(code, message);
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    this._deadline.stop();
    this._gathering.stop();
    this._stopWatch?.();
    if (this._pc) {
      this._pc.onicecandidate = this._pc.ontrack = this._pc.onicegatheringstatechange = null;
      this._pc.oniceconnectionstatechange = this._pc.onconnectionstatechange = null;
      this._pc.close();
    }
    if (this._video.srcObject) this._video.srcObject = null;
  }
}
