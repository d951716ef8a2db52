// A small router with scripted answers and a record of what was received.

function compile(pattern) {
  const names = [];
  const rx = pattern
    .split('/')
    .map((seg) => {
      if (seg.startsWith(':')) {
        names.push(seg.slice(1));
        return '([^/]+)';
      }
      return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('/');
  return { rx: new RegExp(`^${rx}/?$`), names };
}

export class Router {
  constructor() {
    this.routes = [];
    this.scripts = []; // { method, path, status, headers, body, raw, delayMs, remaining }
    this.received = [];
  }

  add(method, pattern, handler) {
    this.routes.push({ method: method.toUpperCase(), pattern, handler, ...compile(pattern) });
  }

  match(method, path) {
    for (const r of this.routes) {
      if (r.method !== method && r.method !== '*') continue;
      const m = r.rx.exec(path);
      if (!m) continue;
      const params = {};
      r.names.forEach((n, i) => { params[n] = decodeURIComponent(m[i + 1]); });
      return { route: r, params };
    }
    return null;
  }

  // A scripted answer replaces the route's own for the next `count` requests (count <= 0: until reset).
  // `path` may name segments as routes do (/api/v1/desktop/time-entries/:id/screenshots); `drop`
  // closes the connection without an answer.
  script({ method = 'GET', path, status = 200, headers = {}, body, raw, delay_ms = 0, count = 1, drop = false }) {
    if (typeof path !== 'string' || !path.startsWith('/')) throw new Error('script needs a path starting with /');
    this.scripts.push({
      method: method.toUpperCase(), path, rx: compile(path).rx, status, headers, body, raw, delayMs: Number(delay_ms) || 0,
      remaining: Number.isInteger(count) ? count : 1, drop: Boolean(drop),
    });
  }

  takeScript(method, path) {
    const i = this.scripts.findIndex((s) => s.method === method && s.rx.test(path));
    if (i === -1) return null;
    const s = this.scripts[i];
    if (s.remaining > 0) {
      s.remaining -= 1;
      if (s.remaining === 0) this.scripts.splice(i, 1);
    }
    return s;
  }

  record(entry) {
    this.received.push(entry);
  }

  reset() {
    this.scripts = [];
    this.received = [];
  }
}

// The answer of a scripted entry, in the shape route handlers return.
export function scriptedAnswer(s) {
  if (s.raw !== undefined) {
    return { status: s.status, headers: { 'content-type': 'application/json', ...s.headers }, body: String(s.raw) };
  }
  if (s.body === undefined) return { status: s.status, headers: s.headers, body: '' };
  return { status: s.status, headers: s.headers, json: s.body };
}
