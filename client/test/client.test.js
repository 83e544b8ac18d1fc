import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connect, findPort, ErrorCode, PortholeError } from '../index.js';
import { FakeService } from './fakes.js';

const range = { portStart: 33686, portEnd: 33696 };
const quick = { ...range, openTimeoutMs: 200, timeoutMs: 300, maxReconnectDelayMs: 20 };

test('connect scans the range and takes the first transport that answers', async (t) => {
  for (const [kinds, expected] of [
    [['websocket', 'http', 'image'], 'websocket'],
    [['http', 'image'], 'http'],
    [['image'], 'image'],
  ]) {
    const service = new FakeService({ port: 33693, kinds });
    const client = await connect({ ...quick, makeTransport: service.makeTransport });
    assert.equal(client.transport, expected);
    assert.equal(client.port, 33693);
    assert.equal(client.uuid, '{page-1}');
    await client.close();
  }
});

test('a transport named by the page is the only one tried', async () => {
  const service = new FakeService({ kinds: ['http'] });
  await assert.rejects(connect({ ...quick, transport: 'websocket', makeTransport: service.makeTransport }), {
    code: ErrorCode.NoService,
  });
  await assert.rejects(connect({ ...quick, transport: 'carrier-pigeon', makeTransport: service.makeTransport }), {
    code: ErrorCode.BadArgument,
  });
});

test('requests carry uuid and a unique sequence, and replies are matched out of order', async () => {
  const service = new FakeService();
  const held = [];
  service.answer = (request) => {
    held.push(request);
    return undefined; // answered below, in reverse order
  };
  const client = await connect({ ...quick, timeoutMs: 2000, makeTransport: service.makeTransport });
  const a = client.request('window.getLocalServiceVersion', { x: 1 });
  const b = client.request('video.getPlayInfo', { wndIndex: 2 });
  await waitFor(() => held.length === 2);
  assert.notEqual(held[0].sequence, held[1].sequence);
  assert.deepEqual({ ...held[1], sequence: undefined }, { wndIndex: 2, cmd: 'video.getPlayInfo', uuid: '{page-1}', sequence: undefined });
  const link = [...service.links][0];
  link.onText(JSON.stringify({ errorCode: 0, sequence: held[1].sequence, which: 'b' }));
  link.onText(JSON.stringify({ errorCode: 0, sequence: held[0].sequence, which: 'a' }));
  assert.equal((await a).which, 'a');
  assert.equal((await b).which, 'b');
  await client.close();
});

test('answers: errors, nothing to say, no answer', async (t) => {
  for (const kind of ['websocket', 'http']) {
    const service = new FakeService({ kinds: [kind] });
    service.answer = (request) => {
      if (request.cmd === 'video.fails') return { errorCode: 8, errorModule: 0, errorMessage: 'not supported', sequence: request.sequence };
      if (request.cmd === 'video.empty') return '';
      if (request.cmd === 'video.silent') return undefined;
      if (request.cmd === 'video.garbage') return 'not json';
      return { errorCode: 0, sequence: request.sequence };
    };
    const client = await connect({ ...quick, makeTransport: service.makeTransport });
    await t.test(`${kind}: a non-zero errorCode rejects`, async () => {
      const error = await client.request('video.fails').catch((e) => e);
      assert.ok(error instanceof PortholeError);
      assert.equal(error.code, ErrorCode.ServiceError);
      assert.equal(error.errorCode, 8);
      assert.match(error.message, /not supported/);
    });
    await t.test(`${kind}: an empty answer is null`, async () => {
      assert.equal(await client.request('video.empty'), null);
    });
    if (kind === 'websocket') {
      await t.test(`${kind}: no answer is a timeout`, async () => {
        await assert.rejects(client.request('video.silent', {}, { timeoutMs: 50 }), { code: ErrorCode.Timeout });
      });
    }
    await t.test(`${kind}: not JSON is an error`, async () => {
      if (kind === 'websocket') return; // dropped, as the service drops such texts
      await assert.rejects(client.request('video.garbage'), { code: ErrorCode.ServiceError });
    });
    await t.test(`${kind}: a command must name its module`, async () => {
      await assert.rejects(client.request('startPlay'), { code: ErrorCode.BadArgument });
    });
    await client.close();
    await assert.rejects(client.request('video.empty'), { code: ErrorCode.Closed });
  }
});

test('notifications reach their handlers on every transport; off removes one', async () => {
  for (const kind of ['websocket', 'http', 'image']) {
    const service = new FakeService({ kinds: [kind] });
    const client = await connect({ ...quick, makeTransport: service.makeTransport });
    const seen = [];
    const all = [];
    const handler = (m) => seen.push(m.event);
    client.on('window.onPluginEventHandler', handler);
    client.on('*', (m) => all.push(m.cmd));
    service.notify({ cmd: 'window.onPluginEventHandler', uuid: client.uuid, event: 'playing' });
    await waitFor(() => seen.length === 1);
    client.off('window.onPluginEventHandler', handler);
    service.notify({ cmd: 'window.onPluginEventHandler', uuid: client.uuid, event: 'eos' });
    await waitFor(() => all.length === 2);
    assert.deepEqual(seen, ['playing'], kind);
    await client.close();
    if (kind !== 'websocket') assert.ok(service.requests.some((r) => r.request.cmd === 'system.disconnect'), kind);
  }
});

test('a lost service: waiting requests fail, the client reconnects with a new uuid', async () => {
  for (const kind of ['websocket', 'http']) {
    const service = new FakeService({ kinds: [kind] });
    service.answer = (request) => (request.cmd === 'video.hang' ? undefined : { errorCode: 0, sequence: request.sequence });
    const client = await connect({ ...quick, timeoutMs: 5000, makeTransport: service.makeTransport });
    const events = [];
    client.on('disconnected', () => events.push('disconnected'));
    client.on('reconnected', (e) => events.push(`reconnected ${e.uuid}`));
    const hanging = kind === 'websocket' ? client.request('video.hang') : null;
    service.stop();
    if (hanging) await assert.rejects(hanging, { code: ErrorCode.TransportClosed });
    await waitFor(() => events.includes('disconnected'));
    await assert.rejects(client.request('video.x'), { code: ErrorCode.TransportClosed });
    service.start();
    await waitFor(() => events.length === 2, 3000);
    assert.equal(events[1], 'reconnected {page-2}');
    assert.equal(client.uuid, '{page-2}');
    // Requests go on under the new uuid, each answered with its own sequence.
    const reply = await client.request('video.x');
    const sent = service.requests.at(-1).request;
    assert.equal(sent.uuid, '{page-2}');
    assert.deepEqual(reply, { errorCode: 0, sequence: sent.sequence });
    await client.close();
  }
});

test('findPort answers the port whose service recognised the digest', async () => {
  const service = new FakeService({ port: 33689, kinds: ['websocket'] });
  const seen = [];
  service.answer = (request) => {
    seen.push(request);
    return { errorCode: request.sessionID === '35c6dea78a5da153eacefc4171dad1ab728023dd415a9dd769eb1729104091c5' ? 0 : -1, uuid: '' };
  };
  const port = await findPort({ ...quick, user: 'admin', challenge: 'abc', iterations: 100, random: 42, makeTransport: service.makeTransport });
  assert.equal(port, 33689);
  assert.equal(seen[0].cmd, 'detectport');
  assert.equal(seen[0].random, '42');
  await assert.rejects(
    findPort({ ...quick, user: 'admin', challenge: 'other', iterations: 100, random: 42, makeTransport: service.makeTransport }),
    { code: ErrorCode.NoService },
  );
});

test('local network access: a denied page is told what to do', async () => {
  const service = new FakeService({ kinds: [] });
  const navigatorFor = (state) => ({ permissions: { query: async ({ name }) => {
    if (name !== 'local-network-access') throw new TypeError('unknown permission');
    return { state };
  } } });
  const denied = await connect({ ...quick, navigator: navigatorFor('denied'), makeTransport: service.makeTransport }).catch((e) => e);
  assert.equal(denied.code, ErrorCode.LocalNetworkAccess);
  assert.match(denied.message, /https/);
  assert.match(denied.message, /LocalNetworkAccessAllowedForUrls/);
  // Allowed, but nothing answers: no service, not a permission problem.
  const granted = await connect({ ...quick, navigator: navigatorFor('granted'), makeTransport: service.makeTransport }).catch((e) => e);
  assert.equal(granted.code, ErrorCode.NoService);
});

async function waitFor(condition, ms = 2000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
