import assert from 'node:assert/strict';
import { test } from 'node:test';

import { cellBoxes, cssColor, playerPoint, pointerButton, videoBox, wheelDelta } from '../src/page/pageLayout.js';
import { liveEdgeAction } from '../src/page/liveEdge.js';
import { nextDelivery } from '../src/page/deliveryFallback.js';

const view = {
  width: 960,
  height: 540,
  selected: 1,
  colors: { background: '343434', border: '171c20', selectBorder: 'FFCC00' },
  cells: [
    { wndIndex: 0, x: 0, y: 0, width: 480, height: 270, hidden: false },
    { wndIndex: 1, x: 480, y: 0, width: 480, height: 270, hidden: false },
    { wndIndex: 2, x: 0, y: 270, width: 480, height: 270, hidden: true },
    { wndIndex: 3, x: 480, y: 270, width: 480, height: 270 },
  ],
};

test('cells: 1:1 at the size the page sent, scaled otherwise; selection and hidden cells', () => {
  const same = cellBoxes(view, { width: 960, height: 540 });
  assert.deepEqual(same.map(({ left, top, width, height }) => [left, top, width, height]), [
    [0, 0, 480, 270], [480, 0, 480, 270], [0, 270, 480, 270], [480, 270, 480, 270],
  ]);
  assert.deepEqual(same.map((c) => [c.selected, c.borderWidth, c.borderColor, c.hidden]), [
    [false, 1, '#171C20', false], [true, 2, '#FFCC00', false], [false, 1, '#171C20', true], [false, 1, '#171C20', false],
  ]);
  // The element grew before the service laid the cells out again: neighbours still meet.
  const odd = cellBoxes(view, { width: 961, height: 541 });
  assert.equal(odd[0].left + odd[0].width, odd[1].left);
  assert.equal(odd[1].left + odd[1].width, 961);
  assert.equal(odd[0].top + odd[0].height, odd[2].top);
  assert.deepEqual(cellBoxes(view, { width: 480, height: 270 })[3], {
    wndIndex: 3, left: 240, top: 135, width: 240, height: 135, hidden: false, selected: false, borderWidth: 1, borderColor: '#171C20',
  });
});

test('colours: six hex digits, else the default', () => {
  for (const [hex, fallback, expected] of [
    ['ffcc00', undefined, '#FFCC00'],
    ['#171C20', undefined, '#171C20'],
    ['red', '343434', '#343434'],
    [undefined, 'FFCC00', '#FFCC00'],
    ['12345', undefined, undefined],
  ]) assert.equal(cssColor(hex, fallback), expected, String(hex));
});

test('digital zoom: the region fills the surface, in shape or stretched', () => {
  const surface = { width: 400, height: 300 };
  for (const [picture, zoom, keepAspect, expected] of [
    // The whole picture of the surface's shape, or before the first frame.
    [{ width: 800, height: 600 }, null, true, { left: 0, top: 0, width: 400, height: 300 }],
    [null, { x: 0, y: 0, width: 1, height: 1 }, true, { left: 0, top: 0, width: 400, height: 300 }],
    // The upper right quarter: the video twice as large, its right half shown.
    [{ width: 800, height: 600 }, { x: 0.5, y: 0, width: 0.5, height: 0.5 }, true, { left: -400, top: 0, width: 800, height: 600 }],
    // A wide picture keeps its shape: black bars above and below.
    [{ width: 1600, height: 900 }, null, true, { left: 0, top: 37.5, width: 400, height: 225 }],
    [{ width: 1600, height: 900 }, null, false, { left: 0, top: 0, width: 400, height: 300 }],
    // A wide picture's middle: a region of the surface's shape fills it.
    [{ width: 1600, height: 900 }, { x: 0.25, y: 0, width: 0.421875, height: 0.5625 }, true,
      { left: -237.037, top: 0, width: 948.148, height: 533.333 }],
    // A region narrower than the surface: bars left and right of it.
    [{ width: 1600, height: 900 }, { x: 0.25, y: 0, width: 0.375, height: 0.5625 }, true,
      { left: -214.815, top: 0, width: 948.148, height: 533.333 }],
    // A region that is not one (zero size) shows the whole picture.
    [{ width: 800, height: 600 }, { x: 0.5, y: 0.5, width: 0, height: 0 }, true, { left: 0, top: 0, width: 400, height: 300 }],
  ]) assert.deepEqual(videoBox(surface, picture, zoom, keepAspect), expected, JSON.stringify([picture, zoom, keepAspect]));
});

test('pointer: positions in the player pixels, buttons, the wheel as angle delta', () => {
  const box = { left: 100, top: 50, width: 480, height: 270 };
  assert.deepEqual(playerPoint(340, 185, box, { width: 480, height: 270 }), { x: 240, y: 135 });
  assert.deepEqual(playerPoint(340, 185, box, { width: 960, height: 540 }), { x: 480, y: 270 });
  assert.deepEqual(playerPoint(101, 51, box, null), { x: 1, y: 1 });
  for (const [type, event, expected] of [
    ['press', { button: 0 }, 0], ['press', { button: 2 }, 2], ['release', { button: 1 }, 1],
    ['move', { button: -1, buttons: 0 }, null], ['move', { button: -1, buttons: 1 }, 0],
    ['move', { button: -1, buttons: 4 }, 1], ['move', { button: -1, buttons: 2 }, 2],
  ]) assert.equal(pointerButton(type, event), expected, `${type} ${JSON.stringify(event)}`);
  for (const [event, expected] of [
    [{ deltaY: -100, deltaMode: 0 }, 120], [{ deltaY: 100, deltaMode: 0 }, -120],
    [{ deltaY: 3, deltaMode: 1 }, -120], [{ deltaY: -1, deltaMode: 2 }, 120],
  ]) assert.equal(wheelDelta(event), expected, JSON.stringify(event));
});

test('live edge: jump when behind, trim what is far behind', () => {
  for (const [ranges, currentTime, expected] of [
    [[], 0, { seek: null, removeEnd: null }],
    [[[0, 1.2]], 1.0, { seek: null, removeEnd: null }], // 0.2 s behind: fine
    [[[0, 2.0]], 1.0, { seek: 1.95, removeEnd: null }], // 1 s behind: to the edge
    [[[3.2, 3.6]], 0, { seek: 3.55, removeEnd: null }], // outside the buffer (the stream began later)
    [[[0, 30]], 29.9, { seek: null, removeEnd: 19.9 }],
    [[[0, 10], [12, 40]], 20, { seek: 39.95, removeEnd: 29.95 }],
    [[[25, 35]], 34.9, { seek: null, removeEnd: null }], // nothing more than 10 s behind
  ]) {
    const action = liveEdgeAction(ranges, currentTime);
    const round = (v) => (v === null ? null : Math.round(v * 1000) / 1000);
    assert.deepEqual({ seek: round(action.seek), removeEnd: round(action.removeEnd) }, expected, JSON.stringify([ranges, currentTime]));
  }
});

test('fallback: the other delivery once; never when forced; nothing when both failed', () => {
  for (const [current, failed, forced, expected] of [
    ['webrtc', ['webrtc'], null, 'mse'],
    ['mse', ['mse'], null, 'webrtc'],
    ['mse', ['webrtc', 'mse'], null, null],
    ['webrtc', ['mse', 'webrtc'], null, null],
    ['webrtc', ['webrtc'], 'webrtc', null],
    ['mse', ['mse'], 'mse', null],
  ]) assert.equal(nextDelivery(current, new Set(failed), forced), expected, `${current} ${failed} ${forced}`);
});
