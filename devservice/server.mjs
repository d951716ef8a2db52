// The service stand-in: plays the Tembrel service on loopback for tests and the demo.
// Usage: node server.mjs [--port=N]   (0 or absent: a free port). The first line on standard
// output is "TEMBREL_DEVSERVICE_PORT=<port>".
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { Router, scriptedAnswer } from './lib/router.mjs';

const MAX_BODY_BYTES = 64 * 1024 * 1024;
const here = path.dirname(fileURLToPath(import.meta.url));

function send(res, answer) {
  const a = answer ?? { status: 204 };
  const headers = { ...(a.headers ?? {}) };
  let body = a.body ?? '';
  if (a.json !== undefined) {
    body = JSON.stringify(a.json);
    if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) headers['content-type'] = 'application/json';
  }
  res.writeHead(a.status ?? 200, headers);
  if (a.pieces) {
    // A body written piece by piece (chunked unless the headers give its length), with a pause
    // between pieces when the answer asks for one.
    writePieces(res, a.pieces, a.pieceDelayMs ?? 0);
    return;
  }
  res.end(body);
}

async function writePieces(res, pieces, delayMs) {
  for (const [i, p] of pieces.entries()) {
    if (i > 0 && delayMs > 0) await sleep(delayMs);
    if (res.destroyed) return;
    res.write(p);
  }
  res.end();
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error('request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function makeRequest(req, url, body, params = {}) {
  return {
    method: req.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    headers: req.headers,
    params,
    body,
    text: () => body.toString('utf8'),
    json: () => {
      try {
        return JSON.parse(body.toString('utf8'));
      } catch {
        const e = new Error('request body is not JSON');
        e.status = 400;
        throw e;
      }
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Builds the stand-in without listening; `routesDir` holds the route modules.
export async function createService({ routesDir = path.join(here, 'routes') } = {}) {
  const router = new Router();
  const control = new Router();
  const resetHooks = [];
  const readyHooks = [];
  const server = http.createServer();
  const ctx = {
    httpServer: server,
    route: (method, pattern, handler) => router.add(method, pattern, handler),
    control: (method, name, handler) => control.add(method, `/__control/${name.replace(/^\//, '')}`, handler),
    onReset: (fn) => { resetHooks.push(fn); fn(); },
    origin: () => `http://127.0.0.1:${server.address()?.port ?? 0}`,
    received: () => router.received,
    // Runs once the stand-in's own request handler is in place (servers that wrap it, such as
    // the realtime channel, attach here).
    onServerReady: (fn) => readyHooks.push(fn),
  };

  ctx.control('POST', 'reset', () => {
    router.reset();
    for (const fn of resetHooks) fn();
    return { json: { ok: true } };
  });
  ctx.control('POST', 'script', (req) => {
    const entries = req.json();
    for (const s of Array.isArray(entries) ? entries : [entries]) router.script(s);
    return { json: { ok: true } };
  });
  // What the stand-in received, optionally of one path (?path=/api/v1/...) or method.
  ctx.control('GET', 'requests', (req) => ({
    json: {
      requests: router.received.filter(
        (r) => (!req.query.path || r.path === req.query.path) && (!req.query.method || r.method === req.query.method.toUpperCase()),
      ),
    },
  }));

  const files = fs.existsSync(routesDir) ? fs.readdirSync(routesDir).filter((f) => f.endsWith('.mjs')).sort() : [];
  for (const f of files) {
    const mod = await import(pathToFileURL(path.join(routesDir, f)).href);
    if (typeof mod.register !== 'function') throw new Error(`route module ${f} exports no register(ctx)`);
    await mod.register(ctx);
  }

  server.on('request', async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      const body = await readBody(req);
      const isControl = url.pathname.startsWith('/__control/');
      const table = isControl ? control : router;
      if (!isControl) {
        router.record({
          method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams),
          headers: req.headers, body: body.toString('utf8'), at: new Date().toISOString(),
        });
        const s = router.takeScript(req.method, url.pathname);
        if (s) {
          if (s.delayMs > 0) await sleep(s.delayMs);
          if (s.drop) {
            req.socket.destroy();
            return;
          }
          if (!res.destroyed) send(res, scriptedAnswer(s));
          return;
        }
      }
      const m = table.match(req.method, url.pathname);
      if (!m) {
        send(res, { status: 404, json: { error: 'not found', path: url.pathname } });
        return;
      }
      send(res, await m.route.handler(makeRequest(req, url, body, m.params)));
    } catch (e) {
      if (!res.headersSent) send(res, { status: e.status ?? 500, json: { error: String(e.message ?? e) } });
    }
  });
  for (const fn of readyHooks) fn();
  return { server, ctx };
}

async function main() {
  const arg = process.argv.find((a) => a.startsWith('--port='));
  const port = arg ? Number(arg.slice('--port='.length)) : 0;
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`invalid --port: ${arg}`);
    process.exit(2);
  }
  const { server } = await createService();
  server.listen(port, '127.0.0.1', () => {
    process.stdout.write(`TEMBREL_DEVSERVICE_PORT=${server.address().port}\n`);
  });
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // Tests stop the stand-in by its pid; never leave it waiting on open keep-alive sockets.
  process.on('SIGTERM', () => setTimeout(() => process.exit(0), 500).unref());
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
