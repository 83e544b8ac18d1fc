// What the browser can decode, per delivery, as the service is told with
// "window.createWnd" and "video.setDelivery" ("codecs"), and the delivery a
// page-rendered player starts with when the page forced none. The service
// uses it to pick what it sends (it forwards H.264 as the camera sent it and
// transcodes the rest), so a browser without the H.264 of WebRTC (Firefox
// without the OpenH264 plug-in) starts on MSE instead of failing first.

export const kCodecNames = Object.freeze(['h264', 'h265', 'vp8', 'vp9', 'av1']);

// One MIME type per codec Media Source Extensions are asked about: the
// profiles the service delivers (constrained baseline H.264, Main H.265),
// any of the sample entries a browser may know H.265 by.
const kMseTypes = Object.freeze([
  ['h264', ['video/mp4; codecs="avc1.42E01F"']],
  ['h265', ['video/mp4; codecs="hvc1.1.6.L93.B0"', 'video/mp4; codecs="hev1.1.6.L93.B0"']],
]);

const inOrder = (names) => kCodecNames.filter((name) => names.has(name));

// WebRTC's decoders, from RTCRtpReceiver.getCapabilities('video'); null when
// the browser cannot say (no RTCRtpReceiver, no getCapabilities, or it threw).
export function webrtcCodecs(RTCRtpReceiver) {
  if (typeof RTCRtpReceiver?.getCapabilities !== 'function') return null;
  let capabilities;
  try {
    capabilities = RTCRtpReceiver.getCapabilities('video');
  } catch {
    return null;
  }
  const names = new Set();
  for (const codec of capabilities?.codecs ?? []) {
    // "video/H264", "video/VP8", ...: the RTP payload formats' names; rtx, red, ulpfec are no decoders.
    const name = String(codec?.mimeType ?? '').toLowerCase().split('/')[1];
    if (kCodecNames.includes(name)) names.add(name);
  }
  return inOrder(names);
}

// MSE's decoders for fragmented MP4; none without MediaSource.
export function mseCodecs(MediaSource) {
  if (typeof MediaSource?.isTypeSupported !== 'function') return [];
  const names = new Set();
  for (const [name, types] of kMseTypes) {
    const supported = types.some((type) => {
      try {
        return MediaSource.isTypeSupported(type) === true;
      } catch {
        return false;
      }
    });
    if (supported) names.add(name);
  }
  return inOrder(names);
}

// `env`: the page's window, or whatever stands for it ({ RTCRtpReceiver, MediaSource }).
// Answers { webrtc?, mse }: "webrtc" is left out when the browser cannot say.
export function browserCodecs(env = globalThis) {
  const webrtc = webrtcCodecs(env?.RTCRtpReceiver);
  return { ...(webrtc ? { webrtc } : {}), mse: mseCodecs(env?.MediaSource) };
}

// The delivery to start with when the page forced none: WebRTC where it
// takes H.264 (or cannot say), MSE where only MSE does, else WebRTC, whose
// failure then falls back as usual. `ice` false (iceProbe: WebRTC cannot
// connect on this machine) makes it MSE wherever MSE takes H.264. Not
// forced: the other one may follow.
export function firstDelivery(codecs, ice = null) {
  const mse = codecs?.mse?.includes('h264');
  if (ice === false && mse) return 'mse';
  if (!codecs?.webrtc || codecs.webrtc.includes('h264')) return 'webrtc';
  if (mse) return 'mse';
  return 'webrtc';
}
