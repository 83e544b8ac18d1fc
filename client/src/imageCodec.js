// The image transport's encodings. A request travels in image URLs: its
// JSON, zlib-compressed, written as comma-separated signed byte values,
// Base64-encoded, then percent-encoded. The answer is a 24-bit bitmap four
// pixels wide whose pixels, bottom row first, left to right, red, green,
// blue, spell the reply text up to its first zero byte.

async function zlibCompress(bytes) {
  // 'deflate' is the zlib format (RFC 1950), which the service inflates.
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function base64(text) {
  if (typeof btoa === 'function') return btoa(text);
  return Buffer.from(text, 'latin1').toString('base64');
}

// The percent-encoded payload of a request object.
export async function encodeRequest(request) {
  const compressed = await zlibCompress(new TextEncoder().encode(JSON.stringify(request)));
  const list = Array.from(compressed, (b) => (b > 127 ? b - 256 : b)).join(',');
  return encodeURIComponent(base64(list));
}

// Splits a payload into pieces of at most `size` characters, never inside a
// percent escape.
export function splitPayload(payload, size) {
  const pieces = [];
  let at = 0;
  while (at < payload.length) {
    let end = Math.min(payload.length, at + size);
    const escape = payload.lastIndexOf('%', end - 1);
    if (escape >= end - 2 && escape >= at && end < payload.length) end = escape;
    pieces.push(payload.slice(at, end));
    at = end;
  }
  return pieces.length ? pieces : [''];
}

// The text spelled by RGBA pixels of an image `width` pixels wide, as a
// canvas hands them out (top row first).
export function decodeReplyPixels(rgba, width, height) {
  const bytes = [];
  for (let row = height - 1; row >= 0; --row) {
    for (let x = 0; x < width; ++x) {
      const i = (row * width + x) * 4;
      bytes.push(rgba[i], rgba[i + 1], rgba[i + 2]);
    }
  }
  const zero = bytes.indexOf(0);
  return new TextDecoder().decode(new Uint8Array(zero < 0 ? bytes : bytes.slice(0, zero)));
}
