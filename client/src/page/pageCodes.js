// Codes of page rendering (docs/PAGE_RENDERING.md): replies' errorCode and
// the "error" stream events' errorCode.
export const PageCode = Object.freeze({
  NotPageRendered: 24, // reply: the call is for page-rendered players
  TooManyTranscodes: 25, // reply, delivery error: the limit of simultaneous transcodes is reached
  UnknownDelivery: 26, // reply: no delivery of the player with that session or token
  WebRtcFailed: 110, // stream event: WebRTC failed in the page (ICE, DTLS) or is off
  PageNoDecoder: 111, // stream event: the browser cannot decode the delivered stream
  MseFailed: 112, // stream event: MSE refused the stream, or the media socket failed
  NativeImpossible: 5002, // window.createWnd: native rendering is impossible here
});
