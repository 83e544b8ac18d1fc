// A sub-window's stream delivered by WebRTC: the service offers, the page
// answers; candidates go both ways over the page's connection (`signal`).
// ICE stays on the loopback, so no STUN or TURN server is configured.

import { PageCode } from './pageCodes.js';
import { videoErrorCode, videoErrorMessage, watchVideo } from './videoWatch.js';

// How long ICE may take to connect on the loopback. A browser that gathers
// no candidate of its own (WebRTC kept off the network by a policy, or no
// interface it may list) never starts its checks, and nothing fails by itself.
export const kConnectMs = 15000;

export class WebRtcDelivery {
  // `signal(message)` sends {type, sdp} or {type, candidate, sdpMLineIndex};
  // `failed(code, message)` and `shown()` report, each at most once.
  constructor({ video, RTCPeerConnection, signal, failed, shown, connectMs = kConnectMs }) {
    this.kind = 'webrtc';
    this._video = video;
    this._signal = signal;
    this._failed = failed;
    this._shown = shown;
    this._closed = false;
    this._remoteSet = false;
    this._candidates = []; // remote candidates that came before the offer was applied
    this._stopWatch = null;
    this._stream = null; // what the video plays
    this._connectTimer = null;
    this._onVideoError = () => this._fail(videoErrorCode(video, PageCode.WebRtcFailed), videoErrorMessage(video, 'the video failed'));
    if (typeof RTCPeerConnection !== 'function') {
      this._pc = null;
      queueMicrotask(() => this._fail(PageCode.WebRtcFailed, 'WebRTC is off in this browser'));
      return;
    }
    const pc = new RTCPeerConnection({ iceServers: [] });
    this._pc = pc;
    pc.onicecandidate = (event) => {
      if (this._closed || !event.candidate) return;
      this._signal({ type: 'candidate', candidate: event.candidate.candidate, sdpMLineIndex: event.candidate.sdpMLineIndex ?? 0 });
    };
    pc.ontrack = (event) => this._track(event);
    pc.oniceconnectionstatechange = () => {
      const state = pc.iceConnectionState;
      if (state === 'connected' || state === 'completed') this._connected();
      if (state === 'failed') this._fail(PageCode.WebRtcFailed, 'ICE failed');
    };
    this._connectTimer = setTimeout(() => this._fail(PageCode.WebRtcFailed, `ICE did not connect within ${connectMs} ms`), connectMs);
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
    this._stopWatch = watchVideo(video, { error: this._onVideoError, shown: () => !this._closed && this._shown() });
  }

  _connected() {
    clearTimeout(this._connectTimer);
    this._connectTimer = null;
  }

  _fail(code, message) {
    this._connected();
    if (this._closed) return;
    this._failed(code, message);
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    this._connected();
    this._stopWatch?.();
    if (this._pc) {
      this._pc.onicecandidate = this._pc.ontrack = null;
      this._pc.oniceconnectionstatechange = this._pc.onconnectionstatechange = null;
      this._pc.close();
    }
    if (this._video.srcObject) this._video.srcObject = null;
  }
}
