// Codes of page rendering (docs/PAGE_RENDERING.md): replies' errorCode, the
// "error" stream events' errorCode and the codes of the service's delivery
// "error" notifications.
export const PageCode = Object.freeze({
  MissingElement: 14, // delivery error: a GStreamer element the delivery needs is not installed
  NotPageRendered: 24, // reply: the call is for page-rendered players
  TooManyTranscodes: 25, // reply, delivery error: the limit of simultaneous transcodes is reached
  UnknownDelivery: 26, // reply: no delivery of the player with that session or token
  DeliveryFailed: 107, // delivery error: the delivery's pipeline failed
  WebRtcFailed: 110, // stream event: WebRTC failed in the page (ICE, DTLS, no candidate of the browser's own, a time-out) or is off
  PageNoDecoder: 111, // stream event, delivery error: the browser cannot decode the delivered stream (the service knows no codec the page decodes)
  MseFailed: 112, // stream event: MSE refused the stream, the media socket failed or closed other than normally, or a time-out
  NativeImpossible: 5002, // window.createWnd: native rendering is impossible here
});
