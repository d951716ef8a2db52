import assert from 'node:assert/strict';
import test from 'node:test';

import { createService } from '../server.mjs';

async function withService(fn) {
  const { server } = await createService();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    await fn(base);
  } finally {
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
}

const post = (url, body) => fetch(url, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });

test('scripted answers take over for their count, then the route answers again', async () => {
  await withService(async (base) => {
    await post(`${base}/__control/script`, [
      { method: 'GET', path: '/health', status: 500, body: { error: 'down' }, count: 2 },
    ]);
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await fetch(`${base}/health`)).status);
    assert.deepEqual(statuses, [500, 500, 200]);

    await post(`${base}/__control/script`, { path: '/health', raw: '{"status":', count: 0 });
    for (let i = 0; i < 2; i++) assert.equal(await (await fetch(`${base}/health`)).text(), '{"status":');
    await post(`${base}/__control/reset`, {});
    assert.deepEqual(await (await fetch(`${base}/health`)).json(), { status: 'ok' });
  });
});

test('a scripted path may name segments; a dropped answer closes the connection', async () => {
  await withService(async (base) => {
    await post(`${base}/__control/script`, { method: 'POST', path: '/api/v1/desktop/time-entries/:id/screenshots', status: 503, count: 2 });
    assert.equal((await post(`${base}/api/v1/desktop/time-entries/te-1/screenshots`, '')).status, 503);
    assert.equal((await post(`${base}/api/v1/desktop/time-entries/te-2/screenshots`, '')).status, 503);
    assert.equal((await post(`${base}/api/v1/desktop/time-entries/te-3/screenshots`, '')).status, 401);
    assert.equal((await post(`${base}/api/v1/desktop/time-entries/te-1/screenshots/x`, '')).status, 404);

    await post(`${base}/__control/script`, { path: '/health', drop: true });
    await assert.rejects(fetch(`${base}/health`));
    assert.equal((await fetch(`${base}/health`)).status, 200);
  });
});

test('received requests are recorded and filtered; reset clears them', async () => {
  await withService(async (base) => {
    await fetch(`${base}/health?x=1`);
    await post(`${base}/nowhere`, 'payload');
    const all = (await (await fetch(`${base}/__control/requests`)).json()).requests;
    assert.deepEqual(all.map((r) => [r.method, r.path]), [['GET', '/health'], ['POST', '/nowhere']]);
    assert.deepEqual(all[0].query, { x: '1' });
    const one = (await (await fetch(`${base}/__control/requests?path=/nowhere`)).json()).requests;
    assert.equal(one.length, 1);
    assert.equal(one[0].body, 'payload');
    await post(`${base}/__control/reset`, {});
    assert.equal((await (await fetch(`${base}/__control/requests`)).json()).requests.length, 0);
  });
});

test('crash envelopes are stored with attachments; bad ones are refused', async () => {
  await withService(async (base) => {
    const env = '{"event_id":"e2"}\n{"type":"event"}\n{"event_id":"e2","level":"error"}\n'
      + '{"type":"attachment","length":3,"filename":"Tembrel.log"}\nabc\n';
    const auth = { 'x-sentry-auth': 'Sentry sentry_version=7, sentry_key=k' };
    assert.equal((await fetch(`${base}/api/7/envelope/`, { method: 'POST', headers: auth, body: env })).status, 200);
    assert.equal((await fetch(`${base}/api/7/envelope/`, { method: 'POST', body: env })).status, 401);
    assert.equal((await fetch(`${base}/api/7/envelope/`, { method: 'POST', headers: auth, body: 'garbage' })).status, 400);
    const { events } = await (await fetch(`${base}/__control/crash/events`)).json();
    assert.equal(events.length, 1);
    assert.equal(events[0].event.level, 'error');
    assert.equal(events[0].project, '7');
    assert.equal(Buffer.from(events[0].attachments[0].data_base64, 'base64').toString(), 'abc');
  });
});

test('the update feed offers the version set through control, with a package per platform', async () => {
  await withService(async (base) => {
    const first = await (await fetch(`${base}/updates/latest.json`)).json();
    assert.equal(first.version, '1.0.36');
    await post(`${base}/__control/updates`, { version: '1.1.0', notes: 'Faster sync' });
    const feed = await (await fetch(`${base}/updates/latest.json`)).json();
    assert.equal(feed.version, '1.1.0');
    assert.equal(feed.notes, 'Faster sync');
    assert.equal(feed.platforms['linux-x86_64'].url, `${base}/updates/tembrel-1.1.0-x86_64.tar.gz`);
    await post(`${base}/__control/reset`, {});
    assert.equal((await (await fetch(`${base}/updates/latest.json`)).json()).version, '1.0.36');
  });
});

test('issued tokens open the organisation routes', async () => {
  await withService(async (base) => {
    assert.equal((await fetch(`${base}/api/v1/organizations`)).status, 401);
    const { access_token: token } = await (await post(`${base}/__control/account/issue`, {})).json();
    const orgs = await fetch(`${base}/api/v1/organizations`, { headers: { authorization: `Bearer ${token}` } });
    assert.equal(orgs.status, 200);
    assert.equal((await orgs.json())[0].name, 'Example Org');
  });
});
