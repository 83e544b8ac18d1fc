// The time a step of a delivery (ICE connecting, the media socket opening,
// the first picture) must be done within, one step at a time: starting the
// next step's time ends the previous one's. The clock is injectable, so
// that tests need not wait.

export class Deadline {
  // `timers`: { setTimeout, clearTimeout } (the global ones by default;
  // called unbound, as a browser's window functions must be).
  constructor(timers = {}) {
    this._set = timers.setTimeout ?? globalThis.setTimeout;
    this._clear = timers.clearTimeout ?? globalThis.clearTimeout;
    this._timer = null;
  }

  // Calls `expired()` after `ms`, unless stopped or restarted before. While
  // `defer()` answers true at that moment the time begins again instead: a
  // step that cannot make progress then (a picture in a background tab) has
  // not failed.
  start(ms, expired, defer = () => false) {
    this.stop();
    const set = this._set; // unbound: a window's own refuses another `this`
    const arm = () => {
      this._timer = set(() => {
        this._timer = null;
        if (defer()) arm();
        else expired();
      }, ms);
    };
    arm();
  }

  stop() {
    const clear = this._clear;
    if (this._timer !== null) clear(this._timer);
    this._timer = null;
  }
}
