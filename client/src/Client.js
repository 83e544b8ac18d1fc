// A page's connection to Porthole: finds the service in its port range over
// the best transport the page can use, sends requests and matches their
// replies, delivers notifications, and reconnects when the service restarts.

import { ErrorCode, PortholeError } from './PortholeError.js';
import { localNetworkAccessError, localNetworkAccessState } from './localNetworkAccess.js';
import { sessionDigest } from './sessionDigest.js';
import { HttpTransport, ImageTransport, WebSocketTransport } from './transports.js';
import { Player } from './Player.js';

const kDefaults = {
  portStart: 33686,
  portEnd: 33696, // exclusive
  transport: 'auto',
  timeoutMs: 10000, // a request's answer
  openTimeoutMs: 3000, // one port's answer while scanning
  reconnect: true,
  maxReconnectDelayMs: 10000,
};

// Long polls are held by the service for up to 15 s.
const kPollTimeoutMs = 25000;
const kOrder = ['websocket', 'http', 'image'];

function transportFor(kind, port, options) {
  if (options.makeTransport) return options.makeTransport(kind, port);
  if (kind === 'websocket') return new WebSocketTransport(port, options);
  if (kind === 'http') return new HttpTransport(port, options);
  if (kind === 'image') return new ImageTransport(port, options);
  throw new PortholeError(ErrorCode.BadArgument, `unknown transport "${kind}"`);
}

function parse(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sends a request over a transport that may answer it directly (HTTP,
// image) or by a later text (WebSocket); the first text of the reply.
function exchangeOnce(transport, request, timeoutMs) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new PortholeError(ErrorCode.Timeout, 'no answer')), timeoutMs);
    transport.onText = (text) => {
      clearTimeout(timer);
      resolve(text);
    };
    transport.send(request, timeoutMs).then(
      (text) => {
        if (text === undefined) return;
        clearTimeout(timer);
        resolve(text);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// Opens `kind` on every port of the range at once and keeps the lowest
// port whose answer to `request` satisfies `accept`.
async function scan(kind, options, request, accept) {
  const ports = [];
  for (let port = options.portStart; port < options.portEnd; ++port) ports.push(port);
  const attempts = ports.map(async (port) => {
    const transport = transportFor(kind, port, options);
    try {
      await transport.open(options.openTimeoutMs);
      const reply = parse(await exchangeOnce(transport, request, options.openTimeoutMs));
      if (reply && accept(reply)) return { port, transport, reply };
    } catch {
      // nothing of ours on that port
    }
    transport.close();
    return null;
  });
  const found = (await Promise.all(attempts)).filter(Boolean);
  for (const other of found.slice(1)) other.transport.close();
  return found[0] ?? null;
}

async function noServiceError(options) {
  const state = await localNetworkAccessState(options.navigator);
  if (state === 'denied' || (state === 'prompt' && !globalThis.isSecureContext))
    return localNetworkAccessError(state, globalThis.isSecureContext);
  return new PortholeError(
    ErrorCode.NoService,
    `Porthole does not answer on 127.0.0.1, ports ${options.portStart}..${options.portEnd - 1}: is it running?`,
  );
}

async function openSession(options) {
  const kinds = options.transport === 'auto' ? kOrder : [options.transport];
  for (const kind of kinds) {
    if (!kOrder.includes(kind))
      throw new PortholeError(ErrorCode.BadArgument, `unknown transport "${kind}"`);
    const found = await scan(kind, options, { cmd: 'system.webconnect' },
      (reply) => typeof reply.uuid === 'string' && reply.uuid.length > 0);
    if (found) return found;
  }
  return null;
}

// Finds the port of the service that recognises the session digest of
// `user`, `challenge`, `iterations` and `random` ("detectport").
export async function findPort(args = {}) {
  const options = { ...kDefaults, ...args };
  const values = {
    user: String(options.user ?? ''),
    challenge: String(options.challenge ?? ''),
    iterations: Number(options.iterations ?? 0),
    random: Number(options.random ?? 0),
  };
  const sessionID = await sessionDigest(values, options.subtle);
  const kind = options.transport === 'auto' ? 'websocket' : options.transport;
  if (kind === 'image') {
    for (let port = options.portStart; port < options.portEnd; ++port) {
      try {
        if ((await new ImageTransport(port, options).detect({ ...values, sessionID }, options.openTimeoutMs)) === 'detect')
          return port;
      } catch {
        // not this port
      }
    }
    throw await noServiceError(options);
  }
  const request = {
    cmd: 'detectport',
    sessionID,
    user: encodeURIComponent(values.user),
    challenge: values.challenge,
    iterations: values.iterations,
    random: String(values.random),
  };
  const found = await scan(kind, options, request, (reply) => reply.errorCode === 0);
  if (!found) throw await noServiceError(options);
  found.transport.close();
  return found.port;
}

export async function connect(args = {}) {
  const options = { ...kDefaults, ...args };
  if (!(options.portStart < options.portEnd))
    throw new PortholeError(ErrorCode.BadArgument, 'portStart must lie below portEnd (which is exclusive)');
  // Where the browser blocks the loopback, every attempt fails; the
  // permission is asked only then, since some versions block fetch but not
  // WebSocket (or the reverse) whatever the permission says.
  const session = await openSession(options);
  if (!session) throw await noServiceError(options);
  const client = new Client(options);
  client._adopt(session);
  return client;
}

export class Client {
  constructor(options) {
    this._options = options;
    this.uuid = '';
    this.port = 0;
    this.transport = '';
    this._link = null;
    this._sequence = 0;
    this._pending = new Map(); // sequence -> { resolve, reject, timer }
    this._handlers = new Map(); // name -> Set(handler)
    this._players = new Set();
    this._closed = false;
    this._generation = 0;
  }

  _adopt({ port, transport, reply }) {
    this._generation += 1;
    this._link = transport;
    this.port = port;
    this.transport = transport.kind;
    this.uuid = reply.uuid;
    const generation = this._generation;
    transport.onText = (text) => this._onText(text);
    transport.onClose = () => this._lost(generation);
    if (transport.kind !== 'websocket') this._poll(generation);
  }

  // Sends `{cmd, uuid, sequence, ...args}` and resolves with the reply
  // object, or null when the service had nothing to say (an empty reply).
  request(cmd, args = {}, { timeoutMs = this._options.timeoutMs } = {}) {
    if (this._closed) return Promise.reject(new PortholeError(ErrorCode.Closed, 'the client is closed'));
    if (typeof cmd !== 'string' || !cmd.includes('.'))
      return Promise.reject(new PortholeError(ErrorCode.BadArgument, `"${cmd}" is not a command ("module.command")`));
    if (!this._link)
      return Promise.reject(new PortholeError(ErrorCode.TransportClosed, 'not connected to Porthole (reconnecting)'));
    const sequence = `${++this._sequence}`;
    const request = { ...args, cmd, uuid: this.uuid, sequence };
    const link = this._link;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this._pending.delete(sequence);
        reject(new PortholeError(ErrorCode.Timeout, `"${cmd}": no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this._pending.set(sequence, { resolve, reject, timer, cmd });
      link.send(request, timeoutMs).then(
        (text) => {
          if (text !== undefined) this._settle(sequence, text);
        },
        (error) => this._fail(sequence, error),
      );
    });
  }

  on(name, handler) {
    if (!this._handlers.has(name)) this._handlers.set(name, new Set());
    this._handlers.get(name).add(handler);
    return this;
  }

  off(name, handler) {
    this._handlers.get(name)?.delete(handler);
    return this;
  }

  createPlayer(element, options = {}) {
    if ([...this._players].some((p) => !p.destroyed))
      return Promise.reject(
        new PortholeError(ErrorCode.BadArgument, 'a connection has one plugin window: destroy the player first'),
      );
    let player;
    try {
      player = new Player(this, element, options);
    } catch (error) {
      return Promise.reject(error);
    }
    this._players.add(player);
    return player._create().then(
      () => player,
      (error) => {
        this._players.delete(player);
        player._detach();
        throw error;
      },
    );
  }

  async close() {
    if (this._closed) return;
    for (const player of [...this._players]) await player.destroy().catch(() => {});
    if (this.transport === 'http' || this.transport === 'image')
      await this._link?.send({ cmd: 'system.disconnect', uuid: this.uuid }, 3000).catch(() => {});
    this._closed = true;
    this._generation += 1;
    this._link?.close();
    this._link = null;
    this._rejectAll(new PortholeError(ErrorCode.Closed, 'the client is closed'));
  }

  get closed() {
    return this._closed;
  }

  _emit(name, payload) {
    for (const handler of [...(this._handlers.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  _onText(text) {
    if (text === '') {
      // "Nothing to say": the reply to the oldest request still waiting
      // (the service answers one page's requests in order).
      const oldest = this._pending.keys().next();
      if (!oldest.done) this._settle(oldest.value, '');
      return;
    }
    const message = parse(text);
    if (!message) return;
    if (typeof message.cmd === 'string') {
      this._emit(message.cmd, message);
      this._emit('*', message);
      return;
    }
    if (message.sequence !== undefined && this._pending.has(String(message.sequence)))
      this._settle(String(message.sequence), message);
  }

  _settle(sequence, reply) {
    const pending = this._pending.get(sequence);
    if (!pending) return;
    this._pending.delete(sequence);
    clearTimeout(pending.timer);
    const message = typeof reply === 'string' ? (reply === '' ? null : parse(reply)) : reply;
    if (typeof reply === 'string' && reply !== '' && !message) {
      pending.reject(new PortholeError(ErrorCode.ServiceError, `"${pending.cmd}": the answer is not JSON`, { reply }));
      return;
    }
    if (message && typeof message.errorCode === 'number' && message.errorCode !== 0) {
      pending.reject(
        new PortholeError(
          ErrorCode.ServiceError,
          `"${pending.cmd}" failed: ${message.errorMessage ?? `error ${message.errorModule ?? 0}/${message.errorCode}`}`,
          { errorCode: message.errorCode, errorModule: message.errorModule, reply: message },
        ),
      );
      return;
    }
    pending.resolve(message);
  }

  _fail(sequence, error) {
    const pending = this._pending.get(sequence);
    if (!pending) return;
    this._pending.delete(sequence);
    clearTimeout(pending.timer);
    pending.reject(error);
  }

  _rejectAll(error) {
    for (const sequence of [...this._pending.keys()]) this._fail(sequence, error);
  }

  // Collects notifications on the HTTP transports: a "system.get" is held by
  // the service until one comes (or "timeout" after a while).
  async _poll(generation) {
    while (!this._closed && generation === this._generation) {
      let text;
      try {
        text = await this._link.send({ cmd: 'system.get', uuid: this.uuid }, kPollTimeoutMs);
      } catch (error) {
        if (generation !== this._generation) return;
        if (error.code === ErrorCode.Timeout) continue;
        this._lost(generation);
        return;
      }
      if (generation !== this._generation) return;
      if (text === 'invalid') {
        // The service forgot this page (it restarted, or we polled too late).
        this._lost(generation);
        return;
      }
      if (text && text !== 'timeout') this._onText(text);
    }
  }

  async _lost(generation) {
    if (this._closed || generation !== this._generation) return;
    this._generation += 1;
    this._link?.close();
    this._link = null;
    this._rejectAll(new PortholeError(ErrorCode.TransportClosed, 'the connection to Porthole was lost'));
    this._emit('disconnected', { uuid: this.uuid });
    if (!this._options.reconnect) return;
    for (let attempt = 0; !this._closed; ++attempt) {
      await sleep(Math.min(this._options.maxReconnectDelayMs, 250 * 2 ** attempt));
      if (this._closed) return;
      const session = await openSession({ ...this._options, transport: this.transport }).catch(() => null);
      if (!session) continue;
      if (this._closed) {
        session.transport.close();
        return;
      }
      this._adopt(session);
      for (const player of this._players) await player._recreate().catch(() => {});
      this._emit('reconnected', { uuid: this.uuid, port: this.port, transport: this.transport });
      return;
    }
  }
}
