import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HttpTransport, ImageTransport } from '../src/transports.js';

test('HTTP: fetch is called as a plain function, with a plain-text body', async () => {
  let seen;
  const transport = new HttpTransport(33686, {
    // A browser's fetch throws "Illegal invocation" when called on another object.
    fetchImpl: function (url, init) {
      if (this !== undefined && this !== globalThis) throw new TypeError('Illegal invocation');
      seen = { url, init };
      return Promise.resolve(new Response('{"errorCode":0}'));
    },
  });
  assert.equal(await transport.send({ cmd: 'system.webconnect' }), '{"errorCode":0}');
  assert.equal(seen.url, 'http://127.0.0.1:33686/');
  assert.equal(seen.init.method, 'POST');
  assert.equal(seen.init.headers['Content-Type'], 'text/plain');
  assert.deepEqual(JSON.parse(seen.init.body), { cmd: 'system.webconnect' });
});

test('HTTP: an answer that does not come in time is a timeout', async () => {
  const transport = new HttpTransport(33686, {
    fetchImpl: (url, init) => new Promise((resolve, reject) => init.signal.addEventListener('abort', () => reject(new Error('aborted')))),
  });
  await assert.rejects(transport.send({ cmd: 'x.y' }, 30), { code: 'timeout' });
});

test('image: a long request goes in pieces of one sequence, the last one answered', async () => {
  const urls = [];
  const transport = new ImageTransport(33687, {
    loadImage: async (url) => {
      urls.push(url);
      return url.includes('&isLast=true') ? '{"errorCode":0}' : 'continue';
    },
  });
  const long = { cmd: 'video.x', blob: Array.from({ length: 3000 }, (_, i) => (i * 7919) % 1000).join('') };
  assert.equal(await transport.send(long), '{"errorCode":0}');
  assert.ok(urls.length > 1);
  const sequences = new Set(urls.map((u) => /&sequence=([^&]+)/.exec(u)[1]));
  assert.equal(sequences.size, 1);
  assert.ok(urls.every((u) => u.startsWith('http://127.0.0.1:33687/img.bmp?t=')));
  assert.equal(urls.filter((u) => u.includes('&isLast=true')).length, 1);
  assert.ok(urls.at(-1).includes('&isLast=true'));
  // A piece the service did not take ends the request.
  const refusing = new ImageTransport(33687, { loadImage: async () => 'detect' });
  await assert.rejects(refusing.send(long), { code: 'transport-closed' });
});
