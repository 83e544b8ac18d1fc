// Mouse input over a page-rendered player's element, sent as
// "video.pageInput" in the player's pixels: presses, releases, double
// clicks and the wheel at once, moves at most one per animation frame (the
// latest; a press or release sends a waiting move first, so the order holds).
// A press captures the pointer, so that drags continue outside the element.
// A move with no button held (a hover) goes only while something of the
// player listens to it (`hover()`), as each would otherwise cost the service
// a mouse event nobody looks at; drags always go.

import { playerPoint, pointerButton, wheelDelta } from './pageLayout.js';

export class PointerInput {
  // `send(input)` sends one {type, x, y[, button][, delta]} (a hover move
  // has no button); `box()` is the element's box for positions, `view()` the
  // last page view (its size); `hover()` whether hover moves are wanted now;
  // `dblclick()` is called after a double click was sent.
  constructor(element, { send, box, view, hover = () => false, dblclick = () => {}, requestFrame, cancelFrame }) {
    this._element = element;
    this._hover = hover;
    this._send = send;
    this._box = box;
    this._view = view;
    this._dblclick = dblclick;
    this._requestFrame = requestFrame ?? ((fn) => setTimeout(fn, 16));
    this._cancelFrame = cancelFrame ?? clearTimeout;
    this._move = null;
    this._frame = 0;
    this._listeners = [];
    this._listen('pointerdown', (e) => {
      try {
        element.setPointerCapture?.(e.pointerId);
      } catch {
        // a pointer the element cannot capture
      }
      // A mouse's presses come with their click count (below); a pen or a finger has none.
      if (e.pointerType && e.pointerType !== 'mouse') {
        this._flush();
        this._emit('press', e);
      }
    });
    // The second press of a double click is the player's "dblclick", as a
    // native window has it (press, release, double click, release): a
    // polygon ends there without a point of its own.
    this._listen('mousedown', (e) => {
      this._flush();
      this._emit(e.detail === 2 ? 'dblclick' : 'press', e);
    });
    this._listen('pointermove', (e) => {
      if (!e.buttons && !this._hover()) return;
      this._move = e;
      if (!this._frame) this._frame = this._requestFrame(() => {
        this._frame = 0;
        this._flush();
      });
    });
    this._listen('pointerup', (e) => {
      this._flush();
      this._emit('release', e);
    });
    this._listen('dblclick', () => this._dblclick());
    this._listen('wheel', (e) => {
      e.preventDefault?.();
      this._flush();
      this._emit('wheel', e, { delta: wheelDelta(e) });
    }, { passive: false });
    // The right button belongs to the player (its menus, its drags).
    this._listen('contextmenu', (e) => e.preventDefault?.());
  }

  _listen(type, handler, options) {
    this._element.addEventListener?.(type, handler, options);
    this._listeners.push(() => this._element.removeEventListener?.(type, handler, options));
  }

  _emit(type, event, extra = {}) {
    const { x, y } = playerPoint(event.clientX, event.clientY, this._box(), this._view());
    const button = pointerButton(type, event);
    this._send({ type, x, y, ...(button === null ? {} : { button }), ...extra });
  }

  _flush() {
    if (this._frame) this._cancelFrame(this._frame);
    this._frame = 0;
    const move = this._move;
    this._move = null;
    if (move) this._emit('move', move);
  }

  close() {
    if (this._frame) this._cancelFrame(this._frame);
    this._frame = 0;
    this._move = null;
    for (const remove of this._listeners) remove();
    this._listeners = [];
  }
}
