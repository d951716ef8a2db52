// Parser of crash-report envelopes: a JSON header line, then items, each a JSON header line
// and a payload that is either `length` bytes long or runs to the next line feed.

export class EnvelopeError extends Error {}

function readLine(buf, pos) {
  const nl = buf.indexOf(0x0a, pos);
  if (nl === -1) return { line: buf.subarray(pos), next: buf.length };
  return { line: buf.subarray(pos, nl), next: nl + 1 };
}

function parseJson(bytes, what) {
  try {
    return JSON.parse(bytes.toString('utf8'));
  } catch (e) {
    throw new EnvelopeError(`${what} is not JSON: ${e.message}`);
  }
}

// Returns { header, items: [{ header, payload: Buffer }] }; throws EnvelopeError.
export function parseEnvelope(input) {
  const buf = Buffer.isBuffer(input) ? input : Buffer.from(input);
  if (buf.length === 0) throw new EnvelopeError('empty envelope');
  let { line, next } = readLine(buf, 0);
  const header = parseJson(line, 'envelope header');
  if (header === null || typeof header !== 'object' || Array.isArray(header)) {
    throw new EnvelopeError('envelope header is not an object');
  }
  const items = [];
  let pos = next;
  while (pos < buf.length) {
    ({ line, next } = readLine(buf, pos));
    if (line.length === 0) { pos = next; continue; } // blank line between items
    const itemHeader = parseJson(line, 'item header');
    if (itemHeader === null || typeof itemHeader !== 'object' || typeof itemHeader.type !== 'string') {
      throw new EnvelopeError('item header without a type');
    }
    pos = next;
    let payload;
    if (itemHeader.length !== undefined) {
      const len = itemHeader.length;
      if (!Number.isInteger(len) || len < 0) throw new EnvelopeError('bad item length');
      if (pos + len > buf.length) throw new EnvelopeError('item payload shorter than its length');
      payload = buf.subarray(pos, pos + len);
      pos += len;
      if (pos < buf.length && buf[pos] === 0x0a) pos += 1;
    } else {
      ({ line: payload, next } = readLine(buf, pos));
      pos = next;
    }
    items.push({ header: itemHeader, payload: Buffer.from(payload) });
  }
  return { header, items };
}

// The sentry_key of an "X-Sentry-Auth" header ("Sentry sentry_version=7, sentry_key=..."), or null.
export function sentryKeyOf(authHeader) {
  if (typeof authHeader !== 'string') return null;
  const m = /sentry_key=([^,\s]+)/.exec(authHeader);
  return m ? m[1] : null;
}
