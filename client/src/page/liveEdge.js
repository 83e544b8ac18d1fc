// Keeping a <video> fed by Media Source Extensions at the live edge: what to
// do after each append, given the buffered ranges ([[start, end], ...] in
// seconds) and the current time. Jump forward when playback lags more than
// `maxLagS` behind the newest picture (or sits outside the newest range),
// landing `leadS` before its end; drop what lies more than `keepS` behind
// the (new) current time.
export const kLiveEdge = Object.freeze({ maxLagS: 0.3, leadS: 0.05, keepS: 10 });

export function liveEdgeAction(ranges, currentTime, policy = kLiveEdge) {
  const { maxLagS, leadS, keepS } = { ...kLiveEdge, ...policy };
  if (!ranges.length) return { seek: null, removeEnd: null };
  const [lastStart, end] = ranges[ranges.length - 1];
  let seek = null;
  if (end - currentTime > maxLagS || currentTime < lastStart) seek = Math.max(lastStart, end - leadS);
  const now = seek ?? currentTime;
  const first = ranges[0][0];
  const removeEnd = now - keepS > first ? now - keepS : null;
  return { seek, removeEnd };
}

// TimeRanges as [[start, end], ...].
export function rangesOf(timeRanges) {
  const ranges = [];
  for (let i = 0; i < (timeRanges?.length ?? 0); ++i) ranges.push([timeRanges.start(i), timeRanges.end(i)]);
  return ranges;
}
