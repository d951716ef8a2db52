import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import test from 'node:test';

import { createService } from '../server.mjs';

async function withService(fn) {
  const { server } = await createService();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const token = (await (await fetch(`${base}/__control/account/issue`, { method: 'POST' })).json()).access_token;
    await fn(base, token);
  } finally {
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
}

const client = { deviceId: 'dev-1', clientVersion: '1.0.36', os: 'linux' };
const entry = (clientId, extra = {}) => ({
  projectId: 'project-1', startedAt: '2024-03-05T10:00:00Z', endedAt: '2024-03-05T10:10:00Z', durationSeconds: 600,
  activityPercent: 50, keyboardActivityPercent: 20, mouseActivityPercent: 30, appActivity: [], clientId, type: 'WORK', ...extra,
});
const postJson = (url, token, body) =>
  fetch(url, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: JSON.stringify(body) });

test('time entries are stored once per client id; unknown projects and scripted codes are refused', async () => {
  await withService(async (base, token) => {
    const url = `${base}/api/v1/desktop/time-entries/sync-v2`;
    await postJson(`${base}/__control/sync`, token, { refuse: { 'c-3': 'NO_ACCESS' } });
    const first = await (await postJson(url, token, { ...client, entries: [entry('c-1'), entry('c-2', { projectId: 'nope' }), entry('c-3')] })).json();
    assert.deepEqual(first.entries.map((e) => [e.status, e.error?.code ?? null]), [['SYNCED', null], ['FAILED', 'PROJECT_NOT_FOUND'], ['FAILED', 'NO_ACCESS']]);
    assert.equal(first.synced, 1);
    assert.equal(first.failed, 2);
    const again = await (await postJson(url, token, { ...client, entries: [entry('c-1')] })).json();
    assert.equal(again.entries[0].deduped, true);
    assert.equal(again.entries[0].timeEntryId, first.entries[0].timeEntryId);
    const state = await (await fetch(`${base}/__control/sync/state`)).json();
    assert.equal(state.entries.length, 1);
    assert.equal((await postJson(url, 'wrong', { ...client, entries: [] })).status, 401);
  });
});

test('a request holding an entry marked too large is answered 413 whole; the others go on', async () => {
  await withService(async (base, token) => {
    const url = `${base}/api/v1/desktop/time-entries/sync-v2`;
    await postJson(`${base}/__control/sync`, token, { tooLarge: ['c-big'] });
    const batch = await postJson(url, token, { ...client, entries: [entry('c-1'), entry('c-big')] });
    assert.equal(batch.status, 413);
    assert.equal((await batch.json()).code, 'PAYLOAD_TOO_LARGE');
    assert.equal((await postJson(url, token, { ...client, entries: [entry('c-1')] })).status, 200);
    const state = await (await fetch(`${base}/__control/sync/state`)).json();
    assert.deepEqual(state.entries.map((e) => e.clientId), ['c-1']);
  });
});

test('idle periods dedupe; notes and screenshots answer 409 when repeated', async () => {
  await withService(async (base, token) => {
    const synced = await (await postJson(`${base}/api/v1/desktop/time-entries/sync-v2`, token, { ...client, entries: [entry('c-1')] })).json();
    const id = synced.entries[0].timeEntryId;
    const idle = { ...client, clientIdleId: 'i-1', startedAt: 'a', endedAt: 'b', durationSeconds: 60 };
    const idleUrl = `${base}/api/v1/desktop/time-entries/${id}/idle-periods`;
    const one = await (await postJson(idleUrl, token, idle)).json();
    const two = await (await postJson(idleUrl, token, idle)).json();
    assert.equal(two.idlePeriodId, one.idlePeriodId);
    assert.equal(two.deduped, true);
    assert.equal((await postJson(`${base}/api/v1/desktop/time-entries/missing/idle-periods`, token, idle)).status, 404);

    const note = { ...client, clientNoteId: 'n-1', projectId: 'project-1', content: 'x', createdAt: '2024-03-05T10:00:00Z' };
    assert.equal((await postJson(`${base}/api/v1/desktop/notes`, token, note)).status, 201);
    assert.equal((await postJson(`${base}/api/v1/desktop/notes`, token, note)).status, 409);
    assert.equal((await postJson(`${base}/api/v1/desktop/notes`, token, { ...note, clientNoteId: 'n-2', projectId: 'nope' })).status, 404);

    const file = Buffer.from([0xff, 0xd8, 0x00, 0x0d, 0x0a, 0xff, 0xd9]);
    const boundary = 'b0-b1-b2-b3';
    const fields = { deviceId: 'dev-1', clientVersion: '1.0.36', os: 'linux', clientScreenshotId: 's-1', takenAt: 't',
      activityPercent: '1', keyboardActivityPercent: '2', mouseActivityPercent: '3', sha256: crypto.createHash('sha256').update(file).digest('hex') };
    const body = Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="s.jpg"\r\nContent-Type: image/jpeg\r\n\r\n`),
      file,
      Buffer.from('\r\n'),
      ...Object.entries(fields).map(([k, v]) => Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`)),
      Buffer.from(`--${boundary}--\r\n`),
    ]);
    const shot = () => fetch(`${base}/api/v1/desktop/time-entries/${id}/screenshots`, {
      method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': `multipart/form-data; boundary=${boundary}` }, body,
    });
    const first = await shot();
    assert.equal(first.status, 201);
    assert.equal((await first.json()).canonicalTakenAt, 't');
    assert.equal((await shot()).status, 409);
    const state = await (await fetch(`${base}/__control/sync/state`)).json();
    const stored = state.screenshots[0];
    assert.deepEqual(state.duplicates, { screenshots: 1, notes: 1 });
    assert.equal(stored.bytes, file.length);
    assert.deepEqual(stored.order, ['file', ...Object.keys(fields)]);
  });
});
