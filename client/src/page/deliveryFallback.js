// Which delivery a sub-window tries after one failed: the other one, once.
// A delivery the page forced is never replaced, and when both have failed
// the sub-window stays failed (its error stands) until a new stream.
export const kDeliveries = Object.freeze(['webrtc', 'mse']);

// `failed`: the deliveries that failed for the sub-window's stream so far,
// the one that just failed included. Answers the delivery to ask for, or null.
export function nextDelivery(current, failed, forced = null) {
  if (forced) return null;
  const other = current === 'webrtc' ? 'mse' : 'webrtc';
  return [...failed].includes(other) ? null : other;
}
