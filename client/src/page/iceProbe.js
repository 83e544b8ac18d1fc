// Whether WebRTC can connect on this machine at all, found out before the
// first delivery instead of by its failure. The service's ICE candidates are
// loopback addresses only, and a browser gathers none of its own where the
// machine has no network but the loopback (it never offers loopback
// candidates): then no WebRTC delivery can ever connect, and a player that
// started on WebRTC would show its first picture only after that failure
// and the switch to MSE. A peer connection with a data channel is made and
// its gathering watched: a first candidate of the browser's own comes
// within some ten milliseconds where the machine has a network (a few
// hundred on a loaded machine, the browser's first peer connection
// enumerating its interfaces); where none has come within kProbeMs there is
// none to come (a browser in that case does not even say that its
// gathering ended). The probe starts with the player, so that by its first
// delivery it has usually answered.
//
// Answers true (a candidate came), false (none), or null (no
// RTCPeerConnection: WebRTC is off, and its own delivery says so). One
// probe per page window, kept.

export const kProbeMs = 1000;

const probes = new WeakMap(); // the page's window (or its stand-in) -> Promise

export function probeIce(view = globalThis, { probeMs = kProbeMs, setTimeout: later = globalThis.setTimeout,
  clearTimeout: cancel = globalThis.clearTimeout } = {}) {
  const key = typeof view === 'object' && view ? view : globalThis;
  if (!probes.has(key)) probes.set(key, run(key.RTCPeerConnection, probeMs, later, cancel));
  return probes.get(key);
}

function run(RTCPeerConnection, probeMs, later, cancel) {
  if (typeof RTCPeerConnection !== 'function') return Promise.resolve(null);
  return new Promise((resolve) => {
    let pc = null;
    let timer = null;
    const done = (found) => {
      if (!pc) return;
      const closing = pc;
      pc = null;
      if (timer !== null) cancel(timer);
      closing.onicecandidate = null;
      try {
        closing.close();
      } catch {
        // already closed
      }
      resolve(found);
    };
    try {
      pc = new RTCPeerConnection({ iceServers: [] });
      pc.onicecandidate = (event) => done(!!event.candidate?.candidate);
      pc.createDataChannel('probe');
      pc.createOffer()
        .then((offer) => pc?.setLocalDescription(offer))
        .catch(() => done(false));
    } catch {
      pc = null;
      resolve(null);
      return;
    }
    if (pc) timer = later(() => done(false), probeMs);
  });
}
