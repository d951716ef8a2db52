// The realtime channel: the reference Socket.IO server on namespace "/realtime" at
// /socket.io/ of the stand-in's own address, joined with a live access token. Tests tell it to
// emit notifications, change its ping pace, refuse or drop joins, end sessions, and read every
// Engine.IO packet each connection sent.
import { Server } from 'socket.io';

const PACKET_CODES = { open: '0', close: '1', ping: '2', pong: '3', message: '4', upgrade: '5', noop: '6' };

function defaults() {
  return { pingIntervalMs: 25000, pingTimeoutMs: 20000, refuseJoins: false, dropAfterJoin: false };
}

export function register(ctx) {
  let config = defaults();
  let connections = []; // { url, frames: [text] }
  let joins = []; // { token, accepted }
  const io = new Server({ serveClient: false, transports: ['websocket'], pingInterval: config.pingIntervalMs,
    pingTimeout: config.pingTimeoutMs });
  const nsp = io.of('/realtime');

  const applyPace = () => {
    io.engine.opts.pingInterval = config.pingIntervalMs;
    io.engine.opts.pingTimeout = config.pingTimeoutMs;
  };

  ctx.onServerReady(() => {
    io.attach(ctx.httpServer);
    applyPace();
    io.engine.on('connection', (raw) => {
      const record = { url: raw.request.url, frames: [] };
      connections.push(record);
      raw.on('packet', (p) => record.frames.push(`${PACKET_CODES[p.type] ?? '?'}${p.data ?? ''}`));
    });
    // Closing the server ends the sessions too (once: io.close() closes the server again).
    ctx.httpServer.once('close', () => {
      for (const raw of Object.values(io.engine.clients)) raw.close();
      io.engine.close();
    });
  });

  nsp.use((socket, next) => {
    const token = socket.handshake.auth?.token;
    const live = typeof token === 'string' && ctx.account.authorized({ headers: { authorization: `Bearer ${token}` } });
    const accepted = live && !config.refuseJoins;
    joins.push({ token, accepted });
    if (!accepted) return next(new Error('unauthorized'));
    return next();
  });
  nsp.on('connection', (socket) => {
    if (config.dropAfterJoin) setImmediate(() => socket.disconnect(false));
  });

  ctx.onReset(() => {
    config = defaults();
    connections = [];
    joins = [];
    if (io.engine) {
      applyPace();
      nsp.disconnectSockets(true);
    }
  });

  ctx.control('POST', 'realtime/config', (req) => {
    const body = req.json();
    for (const k of Object.keys(defaults())) if (body[k] !== undefined) config[k] = body[k];
    applyPace();
    return { json: { ok: true, config } };
  });
  // {event, data?}: one notification to every joined session; without data the packet carries
  // the name alone.
  ctx.control('POST', 'realtime/emit', (req) => {
    const { event, data } = req.json();
    if (typeof event !== 'string') return { status: 400, json: { error: 'event must be a string' } };
    const args = data === undefined ? [] : [data];
    nsp.emit(event, ...args);
    return { json: { ok: true, sessions: nsp.sockets.size } };
  });
  // {text}: one raw Engine.IO message (the text after the leading "4") to every connection;
  // {binary: true}: a binary message of three bytes.
  ctx.control('POST', 'realtime/raw', (req) => {
    const { text, binary } = req.json();
    const data = binary ? Buffer.from([1, 2, 3]) : String(text);
    for (const raw of Object.values(io.engine.clients)) raw.send(data);
    return { json: { ok: true } };
  });
  // The namespace's own end of every session ("41/realtime,").
  ctx.control('POST', 'realtime/disconnect', () => {
    nsp.disconnectSockets(false);
    return { json: { ok: true } };
  });
  ctx.control('GET', 'realtime/state', () => ({
    json: { connections, joins, sessions: nsp.sockets.size },
  }));
}
