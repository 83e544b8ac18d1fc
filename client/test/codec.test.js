import assert from 'node:assert/strict';
import { test } from 'node:test';
import { inflateSync } from 'node:zlib';

import { decodeReplyPixels, encodeRequest, splitPayload } from '../src/imageCodec.js';
import { sessionDigest } from '../src/sessionDigest.js';
import { overlapRect, sameRect, sameViewport, viewportInWindow, windowRect } from '../src/windowRect.js';

// The service's reading of a payload: percent, Base64, byte list, zlib.
function serviceDecode(payload) {
  const list = Buffer.from(decodeURIComponent(payload), 'base64').toString('latin1');
  const bytes = Buffer.from(list.split(',').map((n) => Number(n) & 0xff));
  return inflateSync(bytes).toString('utf8');
}

test('an image request decodes as the service decodes it', async () => {
  for (const request of [
    { cmd: 'system.webconnect' },
    { cmd: 'video.startPlay', url: 'rtsp://h/ä€😀', uuid: '{x}', sequence: '7' },
    { cmd: 'window.createWnd', blob: 'x'.repeat(20000) + Math.random() },
  ]) {
    const payload = await encodeRequest(request);
    assert.match(payload, /^[A-Za-z0-9%]*$/);
    assert.deepEqual(JSON.parse(serviceDecode(payload)), request);
    // In pieces, never cut inside a percent escape, nothing lost.
    const pieces = splitPayload(payload, 100);
    assert.equal(pieces.join(''), payload);
    for (const piece of pieces) {
      assert.ok(piece.length > 0 && piece.length <= 100);
      assert.doesNotMatch(piece, /%.?$/);
    }
  }
});

test('the answer image spells its text bottom row first', () => {
  // As the service builds it: text bytes in the file's pixel order (bottom
  // row first), each pixel stored blue, green, red.
  const text = 'continue, and some more text: ü';
  const bytes = [...new TextEncoder().encode(text)];
  const width = 4;
  const rows = Math.ceil(bytes.length / 12);
  const rgba = new Uint8ClampedArray(width * rows * 4);
  bytes.forEach((byte, i) => {
    const pixel = Math.floor(i / 3);
    const row = rows - 1 - Math.floor(pixel / width); // canvas rows run top down
    const at = (row * width + (pixel % width)) * 4 + (i % 3);
    rgba[at] = byte;
  });
  assert.equal(decodeReplyPixels(rgba, width, rows), text);
});

test('the session digest is the one the service checks', async () => {
  // Computed independently (HMAC-SHA256 keyed with the hex SHA-256 of user + iterations + challenge).
  assert.equal(
    await sessionDigest({ user: 'admin', challenge: 'abc', iterations: 100, random: 42 }),
    '35c6dea78a5da153eacefc4171dad1ab728023dd415a9dd769eb1729104091c5',
  );
});

test('window rectangles: browser parts, device pixels, overlaps', () => {
  const element = { getBoundingClientRect: () => ({ left: 120, top: 90, width: 480, height: 270 }) };
  // A 1000×720 browser window, 8-pixel frame, 85 pixels of tab strip and toolbar above the page.
  const view = { outerWidth: 1000, innerWidth: 984, outerHeight: 720, innerHeight: 627, devicePixelRatio: 1 };
  assert.deepEqual(windowRect(element, view), { left: 128, top: 175, width: 480, height: 270 });
  assert.deepEqual(windowRect(element, { ...view, devicePixelRatio: 2 }), { left: 256, top: 350, width: 960, height: 540 });

  // The viewport's size to the device pixel from the media features, where
  // innerWidth/innerHeight are rounded: 1000 × 560 device pixels are
  // 333.33 × 186.67 CSS pixels at 200 % on a 1.5 screen (333 × 187 rounded:
  // 999 × 561).
  const zoomed = {
    outerWidth: 667, innerWidth: 333, outerHeight: 480, innerHeight: 187, devicePixelRatio: 3,
    matchMedia: (query) => {
      const [, feature, length] = /\(max-(width|height): ([\d.]+)px\)/.exec(query);
      return { matches: Number(length) >= (feature === 'width' ? 1000 : 560) / 3 };
    },
  };
  // Chromium's outer size (device-independent pixels) and devicePixelRatio
  // go along; Firefox, which counts its outer size in CSS pixels with the
  // window manager's frame (and alone has mozInnerScreenX), sends neither.
  const chromium = { outerWidth: 667, outerHeight: 480, devicePixelRatio: 3 };
  assert.deepEqual(viewportInWindow(zoomed), { left: 501, top: 378, width: 1000, height: 560, ...chromium });
  assert.deepEqual(viewportInWindow({ ...zoomed, mozInnerScreenX: 40 }), { left: 501, top: 378, width: 1000, height: 560 });
  assert.deepEqual(viewportInWindow({ ...view, mozInnerScreenX: 0 }), { left: 8, top: 85, width: 984, height: 627 });
  assert.deepEqual(viewportInWindow(view),
    { left: 8, top: 85, width: 984, height: 627, outerWidth: 1000, outerHeight: 720, devicePixelRatio: 1 });
  // A viewport is sent again when any part changes, the outer size too.
  const sent = viewportInWindow(zoomed);
  assert.ok(sameViewport(sent, { ...sent }));
  assert.ok(!sameViewport(sent, { ...sent, outerWidth: 668 }));
  assert.ok(!sameViewport(sent, viewportInWindow({ ...zoomed, mozInnerScreenX: 40 })));
  assert.ok(sameViewport(null, undefined) && !sameViewport(sent, null));

  const player = { left: 100, top: 100, width: 400, height: 300 };
  assert.deepEqual(overlapRect(player, { left: 450, top: 80, width: 200, height: 100 }), { left: 350, top: 0, width: 50, height: 80 });
  assert.equal(overlapRect(player, { left: 0, top: 0, width: 50, height: 50 }), null);
  assert.ok(sameRect({ left: 1, top: 2, width: 3, height: 4 }, { left: 1, top: 2, width: 3, height: 4 }));
  assert.ok(!sameRect(null, { left: 1, top: 2, width: 3, height: 4 }));
});
