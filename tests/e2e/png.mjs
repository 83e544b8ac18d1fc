// A PNG reader for the pictures the browser makes of its pages (DevTools'
// Page.captureScreenshot): 8 bits per sample, grey, grey + alpha, RGB or
// RGBA, not interlaced. Anything else is refused with an error that says what
// it is, never read wrongly.

import zlib from 'node:zlib';

const kSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Samples per pixel by colour type.
const kChannels = { 0: 1, 2: 3, 4: 2, 6: 4 };

// One pixel's RGBA from its samples, by colour type.
const kToRgba = {
  0: (s, i) => [s[i], s[i], s[i], 255],
  2: (s, i) => [s[i], s[i + 1], s[i + 2], 255],
  4: (s, i) => [s[i], s[i], s[i], s[i + 1]],
  6: (s, i) => [s[i], s[i + 1], s[i + 2], s[i + 3]],
};

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// { width, height, data (RGBA rows), pixel(x, y) -> [r, g, b] }
export function decodePng(buffer) {
  if (buffer.length < 8 || !buffer.subarray(0, 8).equals(kSignature)) throw new Error('not a PNG picture');
  let at = 8;
  let header = null;
  const compressed = [];
  while (at + 8 <= buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    at += 12 + length;
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colourType: body[9], interlace: body[12],
      };
    } else if (type === 'IDAT') {
      compressed.push(body);
    } else if (type === 'IEND') {
      break;
    }
  }
  if (!header) throw new Error('PNG without a header');
  const { width, height, depth, colourType, interlace } = header;
  const channels = kChannels[colourType];
  if (depth !== 8 || !channels || interlace !== 0)
    throw new Error(`PNG of depth ${depth}, colour type ${colourType}, interlace ${interlace} is not read here`);

  const raw = zlib.inflateSync(Buffer.concat(compressed));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error('PNG data shorter than its size');
  const samples = new Uint8Array(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? samples[row + i - channels] : 0;
      const b = y > 0 ? samples[row - stride + i] : 0;
      const c = i >= channels && y > 0 ? samples[row - stride + i - channels] : 0;
      let value;
      switch (filter) {
        case 0: value = line[i]; break;
        case 1: value = line[i] + a; break;
        case 2: value = line[i] + b; break;
        case 3: value = line[i] + ((a + b) >> 1); break;
        case 4: value = line[i] + paeth(a, b, c); break;
        default: throw new Error(`PNG row ${y} has an unknown filter ${filter}`);
      }
      samples[row + i] = value & 0xff;
    }
  }

  let data = samples;
  if (colourType !== 6) {
    data = new Uint8Array(width * height * 4);
    const toRgba = kToRgba[colourType];
    for (let p = 0; p < width * height; ++p) data.set(toRgba(samples, p * channels), p * 4);
  }
  return {
    width,
    height,
    data,
    pixel(x, y) {
      const i = (y * width + x) * 4;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}
