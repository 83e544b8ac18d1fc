// The PNG reader of the end-to-end tests, against pictures made here with
// every row filter, in each colour type it reads, and the ones it refuses.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { decodePng } from './png.mjs';

function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'latin1');
  // The reader does not check CRCs; a zero one is enough here.
  return Buffer.concat([head, body, Buffer.alloc(4)]);
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A PNG of `samples` (rows of `channels` bytes per pixel), row y filtered
// with filter y % 5.
function encode(width, height, colourType, channels, samples, { depth = 8, interlace = 0 } = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth;
  header[9] = colourType;
  header[12] = interlace;
  const stride = width * channels;
  const raw = Buffer.alloc(height * (stride + 1));
  for (let y = 0; y < height; ++y) {
    const filter = y % 5;
    raw[y * (stride + 1)] = filter;
    for (let i = 0; i < stride; ++i) {
      const x = samples[y * stride + i];
      const a = i >= channels ? samples[y * stride + i - channels] : 0;
      const b = y > 0 ? samples[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? samples[(y - 1) * stride + i - channels] : 0;
      const predicted = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      raw[y * (stride + 1) + 1 + i] = (x - predicted) & 0xff;
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Samples that make every filter's arithmetic wrap somewhere.
function samplesOf(count, seed) {
  const out = new Uint8Array(count);
  let state = seed;
  for (let i = 0; i < count; ++i) {
    state = (state * 1103515245 + 12345) >>> 0;
    out[i] = state >>> 24;
  }
  return out;
}

for (const { colourType, channels, rgba } of [
  { colourType: 0, channels: 1, rgba: (s) => [s[0], s[0], s[0], 255] },
  { colourType: 2, channels: 3, rgba: (s) => [s[0], s[1], s[2], 255] },
  { colourType: 4, channels: 2, rgba: (s) => [s[0], s[0], s[0], s[1]] },
  { colourType: 6, channels: 4, rgba: (s) => [...s] },
]) {
  test(`colour type ${colourType}, every row filter`, () => {
    const width = 7, height = 11;
    const samples = samplesOf(width * height * channels, colourType + 1);
    const image = decodePng(encode(width, height, colourType, channels, samples));
    assert.equal(image.width, width);
    assert.equal(image.height, height);
    for (let p = 0; p < width * height; ++p) {
      const expected = rgba(samples.subarray(p * channels, (p + 1) * channels));
      assert.deepEqual([...image.data.subarray(p * 4, p * 4 + 4)], expected, `pixel ${p}`);
    }
    assert.deepEqual(image.pixel(6, 10), rgba(samples.subarray((width * height - 1) * channels)).slice(0, 3));
  });
}

test('what it does not read is refused', () => {
  const rgb = samplesOf(4 * 4 * 3, 9);
  for (const [picture, pattern] of [
    [Buffer.from('GIF89a not a png'), /not a PNG/],
    [encode(4, 4, 2, 3, rgb, { depth: 16 }), /depth 16/],
    [encode(4, 4, 3, 1, samplesOf(16, 3)), /colour type 3/],
    [encode(4, 4, 2, 3, rgb, { interlace: 1 }), /interlace 1/],
    [encode(4, 4, 2, 3, rgb).subarray(0, 33 + 12), /shorter|unexpected end|without/],
  ]) assert.throws(() => decodePng(picture), pattern);
});
