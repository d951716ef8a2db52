import assert from 'node:assert/strict';
import test from 'node:test';

import { EnvelopeError, parseEnvelope, sentryKeyOf } from '../lib/envelope.mjs';

test('items with and without a length, blank separators and binary payloads', () => {
  const bin = Buffer.from([0x00, 0x0a, 0xff, 0x0a]); // line feeds inside a sized payload
  const env = Buffer.concat([
    Buffer.from('{"event_id":"e1"}\n{"type":"event"}\n{"event_id":"e1"}\n\n'),
    Buffer.from(`{"type":"attachment","length":${bin.length},"filename":"b.bin"}\n`),
    bin,
    Buffer.from('{"type":"attachment","length":0}\n'),
  ]);
  const { header, items } = parseEnvelope(env);
  assert.equal(header.event_id, 'e1');
  assert.deepEqual(items.map((i) => i.header.type), ['event', 'attachment', 'attachment']);
  assert.equal(items[0].payload.toString(), '{"event_id":"e1"}');
  assert.deepEqual([...items[1].payload], [...bin]);
  assert.equal(items[2].payload.length, 0);
});

test('malformed envelopes are refused with a reason', () => {
  const cases = [
    ['', /empty/],
    ['not json\n', /envelope header is not JSON/],
    ['[1]\n', /not an object/],
    ['{}\n{"length":1}\nx\n', /without a type/],
    ['{}\n{"type":"event","length":10}\nshort', /shorter than its length/],
    ['{}\n{"type":"event","length":-1}\n', /bad item length/],
  ];
  for (const [input, rx] of cases) {
    assert.throws(() => parseEnvelope(input), (e) => e instanceof EnvelopeError && rx.test(e.message), input);
  }
});

test('sentry key from the auth header', () => {
  assert.equal(sentryKeyOf('Sentry sentry_version=7, sentry_key=abc123, sentry_client=x/1'), 'abc123');
  assert.equal(sentryKeyOf('Sentry sentry_version=7'), null);
  assert.equal(sentryKeyOf(undefined), null);
});
