// A sub-window's stream delivered by WebRTC: the service offers, the page
// answers; candidates go both ways over the page's connection (`signal`).
// ICE stays on the loopback, so no STUN or TURN server is configured.

import { PageCode } from './pageCodes.js';
import { onFirstFrame, startVideo, videoErrorCode, videoErrorMessage } from './videoWatch.js';

export class WebRtcDelivery {
  // `signal(message)` sends {type, sdp} or {type, candidate, sdpMLineIndex};
  // `failed(code, message)` and `shown()` report, each at most once.
  constructor({ video, RTCPeerConnection, signal, failed, shown }) {
    this.kind = 'webrtc';
    this._video = video;
    this._signal = signal;
    this._failed = failed;
    this._shown = shown;
    this._closed = false;
    this._remoteSet = false;
    this._candidates = []; // remote candidates that came before the offer was applied
    this._stopWatch = null;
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
      if (pc.iceConnectionState === 'failed') this._fail(PageCode.WebRtcFailed, 'ICE failed');
    };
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

  _track(event) {
    if (this._closed) return;
    const video = this._video;
    // Pictures and sound may come in streams of their own (the service's
    // offer puts each track in a stream of its own): the video's stream
    // takes every track, so that a later sound track does not replace the
    // pictures.
    const current = video.srcObject;
    if (current && typeof current.addTrack === 'function' && event.track) {
      if (!current.getTracks().includes(event.track)) current.addTrack(event.track);
      return;
    }
    const stream = event.streams?.[0] ?? (typeof MediaStream === 'function' ? new MediaStream([event.track]) : null);
    if (!stream || current === stream) return;
    video.srcObject = stream;
    video.addEventListener('error', this._onVideoError);
    this._stopWatch = onFirstFrame(video, () => {
      if (!this._closed) this._shown();
    });
    startVideo(video);
  }

  _fail(code, message) {
    if (this._closed) return;
    this._failed(code, message);
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    this._stopWatch?.();
    this._video.removeEventListener('error', this._onVideoError);
    if (this._pc) {
      this._pc.onicecandidate = this._pc.ontrack = null;
      this._pc.oniceconnectionstatechange = this._pc.onconnectionstatechange = null;
      this._pc.close();
    }
    if (this._video.srcObject) this._video.srcObject = null;
  }
}
