'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, openStream, request } = require('./helpers');

test('control path and scripted faults', async (t) => {
  const s = await startService();
  t.after(() => s.close());
  const token = await s.signIn();

  await t.test('the next N answers of a path follow the script, then the real service answers', async () => {
    await s.control('/script', {
      path: '/api/overview/badges', times: 2, status: 503, body: { code: 'unavailable', message: 'down' },
    });
    for (let i = 0; i < 2; i++) {
      const res = await s.api('/overview/badges', { token });
      assert.equal(res.status, 503);
      assert.equal(res.json.code, 'unavailable');
    }
    const ok = await s.api('/overview/badges', { token });
    assert.equal(ok.status, 200);
    assert.equal(ok.json.code, 'success');
  });

  await t.test('answers in sequence, per method, with text bodies and headers', async () => {
    await s.control('/script', {
      method: 'GET', path: '/api/agents',
      answers: [{ status: 502, body: '<html>bad gateway</html>' }, { status: 200, body: { code: 'unauthorized', message: 'x', data: { reason: 'session_kicked' } }, headers: { 'X-Test': '1' } }],
    });
    const first = await s.api('/agents', { token });
    assert.equal(first.status, 502);
    assert.equal(first.text, '<html>bad gateway</html>');
    const second = await s.api('/agents', { token });
    assert.equal(second.json.data.reason, 'session_kicked');
    assert.equal(second.headers['x-test'], '1');
    assert.equal((await s.api('/agents', { token })).json.code, 'success');
    const list = await s.control('/script');
    assert.deepEqual(list.scripts, []);
  });

  await t.test('delay, then the real answer', async () => {
    await s.control('/script', { path: '/api/account', delay_ms: 150 });
    const t0 = Date.now();
    const res = await s.api('/account', { token });
    assert.ok(Date.now() - t0 >= 140);
    assert.equal(res.json.code, 'success');
  });

  await t.test('a scripted body cut mid-way breaks the connection after the first bytes', async () => {
    const body = { code: 'success', message: 'ok', data: { filler: 'x'.repeat(1000) } };
    await s.control('/script', { path: '/api/account', status: 200, body, cut_after: 100 });
    const err = await s.api('/account', { token }).then(() => null, (e) => e);
    assert.ok(err, 'the request fails');
    assert.ok(!err.partial || err.partial.length <= 100);
  });

  await t.test('a real file answer cut mid-way, then resumed with a range', async () => {
    const state = await s.control('/state');
    const file = state.files.find((f) => f.name === 'dataset.zip');
    await s.control('/script', { path: new URL(file.url).pathname, cut_after: 65536 });
    const err = await request(file.url).then(() => null, (e) => e);
    assert.ok(err && err.partial && err.partial.length === 65536, `got ${err && err.partial && err.partial.length}`);
    const rest = await request(file.url, { headers: { Range: 'bytes=65536-', 'If-Range': file.etag } });
    assert.equal(rest.status, 206);
    assert.equal(65536 + rest.body.length, file.size);
  });

  await t.test('a hanging answer never comes; clearing the scripts frees it', async () => {
    await s.control('/script', { path: '/api/agents', hang: true });
    const pending = s.api('/agents', { token }).then(() => 'answered', () => 'broken');
    const early = await Promise.race([pending, new Promise((r) => setTimeout(() => r('still waiting'), 200))]);
    assert.equal(early, 'still waiting');
    await s.control('/script', undefined, 'DELETE');
    assert.equal(await pending, 'broken');
  });

  await t.test('push a frame, raw blocks, and drop streams', async () => {
    const stream = await openStream(s.base, token);
    const pushed = await s.control('/push', { email: 'demo@brivane.test', frame: { type: 'ping', seq: 7 } });
    assert.equal(pushed.delivered, 1);
    await stream.waitFor((st) => st.frames.some((f) => f.type === 'ping' && f.seq === 7));
    await s.control('/push', { raw: 'event: x\ndata: {"type":"raw",\ndata: "n":1}\n\n' });
    await stream.waitFor((st) => st.frames.some((f) => f.type === 'raw' && f.n === 1));
    const other = await s.control('/push', { email: 'lin@brivane.test', frame: { type: 'ping' } });
    assert.equal(other.delivered, 0);
    const dropped = await s.control('/drop-streams', {});
    assert.equal(dropped.dropped, 1);
    await stream.waitFor((st) => st.ended);
  });

  await t.test('a stream can be refused by a script (401) like any path', async () => {
    await s.control('/script', { path: '/api/chat/stream', status: 401, body: { code: 'unauthorized', message: 'no', data: { reason: 'token_invalid' } } });
    const refused = await openStream(s.base, token);
    assert.equal(refused.status, 401);
    refused.close();
  });

  await t.test('the request log records method, path with query, headers, body and time', async () => {
    await s.control('/log', undefined, 'DELETE');
    const before = Date.now();
    await s.api('/agents?current_page=1&page_size=50', { token, headers: { 'X-Probe': 'yes' } });
    await s.api('/account/name', { token, json: { name: '演示用户' } });
    const { requests } = await s.control('/log');
    assert.equal(requests.length, 2);
    const [get, post] = requests;
    assert.equal(get.method, 'GET');
    assert.equal(get.path, '/api/agents?current_page=1&page_size=50');
    assert.equal(get.headers['x-probe'], 'yes');
    assert.equal(get.headers.authorization, `Bearer ${token}`);
    assert.ok(get.time >= before && get.time <= Date.now());
    assert.equal(post.method, 'POST');
    assert.deepEqual(JSON.parse(post.body), { name: '演示用户' });
    const filtered = await s.control('/log?path=/api/account/name');
    assert.equal(filtered.requests.length, 1);
  });

  await t.test('reset restores the seeded data and ends sessions', async () => {
    await s.api('/account/name', { token, json: { name: 'Changed' } });
    await s.control('/reset', {});
    const res = await s.api('/account', { token });
    assert.equal(res.json.code, 'unauthorized');
    const fresh = await s.signIn();
    assert.equal((await s.api('/account', { token: fresh })).json.data.name, '演示用户');
  });

  await t.test('control refuses bad input clearly', async () => {
    const bad = await request(`${s.base}/__control/script`, { json: { times: 2 } });
    assert.equal(bad.status, 400);
    assert.match(bad.json.error, /path/);
    const unknown = await request(`${s.base}/__control/config`, { json: { nope: 1 } });
    assert.equal(unknown.status, 400);
  });
});
