import assert from 'node:assert/strict';
import test from 'node:test';

import { createService } from '../server.mjs';

test('heartbeat answers the scripted presence to a live token and refuses the rest', async () => {
  const { server } = await createService();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const post = (path, body, token) => fetch(`${base}${path}`, {
    method: 'POST',
    headers: token ? { authorization: `Bearer ${token}` } : {},
    body: JSON.stringify(body),
  });
  try {
    const { access_token: token } = await (await post('/__control/account/issue', {})).json();
    const members = [{ userId: 'u-2', name: 'Bo', isTimerRunning: false, lastSeenAt: 'now' }];
    await post('/__control/presence', { presence: members });
    const beat = { isTimerRunning: false, projectId: null, timestamp: '2024-05-01T10:00:00+00:00' };

    const ok = await post('/api/v1/users/heartbeat', beat, token);
    assert.equal(ok.status, 200);
    assert.deepEqual(await ok.json(), { presence: members });

    assert.equal((await post('/api/v1/users/heartbeat', beat, 'nope')).status, 401);
    const unknown = await post('/api/v1/users/heartbeat', { ...beat, projectId: 'gone' }, token);
    assert.equal(unknown.status, 400);
    assert.match(await unknown.text(), /Project not found/);
  } finally {
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
});
