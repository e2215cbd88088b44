'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, openStream, tokenPayload } = require('./helpers');

test('envelope and authorization rules', async (t) => {
  const s = await startService();
  t.after(() => s.close());
  const state = await s.control('/state');
  const demoId = state.demo.account_id;

  await t.test('sign-in answers the envelope with a JWT-shaped token whose sub is the account', async () => {
    const res = await s.api('/auth/password-login', { json: { email: ' demo@brivane.test ', password: 'brivane2024', client_type: 'desktop', device_id: 'd-1' } });
    assert.equal(res.status, 200);
    assert.equal(res.json.code, 'success');
    const token = res.json.data.access_token;
    assert.equal(token.split('.').length, 3);
    assert.equal(tokenPayload(token).sub, demoId);
    const me = await s.api('/account', { token });
    assert.deepEqual(Object.keys(me.json).sort(), ['code', 'data', 'message']);
    assert.equal(me.json.data.id, demoId);
    assert.equal(me.json.data.password_hash, undefined);
  });

  await t.test('wrong password is a failure envelope, not a token', async () => {
    const res = await s.api('/auth/password-login', { json: { email: 'demo@brivane.test', password: 'nope', device_id: 'd-1' } });
    assert.notEqual(res.json.code, 'success');
    assert.equal(res.json.data, null);
    assert.ok(res.json.message);
  });

  await t.test('missing, malformed, forged and foreign tokens are "unauthorized"', async () => {
    const good = await s.signIn(undefined, 'd-1');
    const [h] = good.split('.');
    const forgedPayload = Buffer.from(JSON.stringify({ ...tokenPayload(good), sub: 'acc_2' })).toString('base64url');
    const other = await startService();
    const foreign = await other.signIn(undefined, 'd-1');
    await other.close();
    const cases = [
      ['no header', undefined, 'token_missing'],
      ['garbage', 'not-a-token', 'token_invalid'],
      ['payload changed', `${h}.${forgedPayload}.${good.split('.')[2]}`, 'token_invalid'],
      ['signed by another process', foreign, 'token_invalid'],
    ];
    for (const [name, token, reason] of cases) {
      for (const path of ['/account', '/overview/badges', '/agents', '/sync/pull?since_seq=0&limit=5']) {
        const res = await s.api(path, { token });
        assert.equal(res.status, 401, `${name} ${path}`);
        assert.equal(res.json.code, 'unauthorized', `${name} ${path}`);
        assert.equal(res.json.data.reason, reason, `${name} ${path}`);
      }
    }
    const stream = await openStream(s.base, 'not-a-token');
    assert.equal(stream.status, 401);
    stream.close();
  });

  await t.test('logout ends the session of its token only', async () => {
    const a = await s.signIn(undefined, 'd-1');
    const b = await s.signIn(undefined, 'd-1');
    const out = await s.api('/auth/logout', { token: a, json: {} });
    assert.equal(out.json.code, 'success');
    const refused = await s.api('/account', { token: a });
    assert.equal(refused.json.code, 'unauthorized');
    assert.equal(refused.json.data.reason, 'logged_out');
    assert.equal((await s.api('/account', { token: b })).json.code, 'success');
    // Logging out without a token still answers success.
    assert.equal((await s.api('/auth/logout', { json: {} })).json.code, 'success');
  });

  await t.test('signing in on another device kicks the older session', async () => {
    const first = await s.signIn(undefined, 'device-A');
    const stream = await openStream(s.base, first);
    assert.equal(stream.status, 200);
    const second = await s.signIn(undefined, 'device-B');
    await stream.waitFor((st) => st.frames.some((f) => f.type === 'session_kicked') && st.ended);
    const res = await s.api('/overview/badges', { token: first });
    assert.equal(res.json.code, 'unauthorized');
    assert.equal(res.json.data.reason, 'session_kicked');
    assert.equal((await s.api('/overview/badges', { token: second })).json.code, 'success');
  });

  await t.test('a share access token reaches share endpoints only', async () => {
    const token = await s.signIn('lin@brivane.test', 'lin-1');
    const share = state.shares.find((x) => !x.has_password);
    const access = await s.api(`/shares/${share.id}/access`, { token, json: {} });
    assert.equal(access.json.code, 'success');
    const shareToken = access.json.data.access_token;
    const res = await s.api('/agents', { token: shareToken });
    assert.equal(res.status, 403);
    assert.equal(res.json.code, 'forbidden');
    const conv = await s.api(`/shares/${share.id}/conversations`, { token: shareToken, json: { title: '分享对话' } });
    assert.equal(conv.json.code, 'success');
    assert.ok(conv.json.data.thread_id);
    // The description needs no token at all.
    const landing = await s.api(`/shares/${share.id}`);
    assert.equal(landing.json.data.need_password, false);
  });

  await t.test('bad bodies and unknown paths answer failure envelopes', async () => {
    const token = await s.signIn(undefined, 'd-1');
    const cases = [
      [{ path: '/account/name', body: Buffer.from('{not json'), headers: { 'Content-Type': 'application/json' } }, 400, 'bad_request'],
      [{ path: '/account/name', json: [1, 2] }, 400, 'bad_request'],
      [{ path: '/account/name', json: { name: '   ' } }, 400, 'bad_request'],
      [{ path: '/no/such/endpoint', json: {} }, 404, 'not_found'],
      [{ path: '/agents/agt_999/delete', json: {} }, 404, 'not_found'],
    ];
    for (const [req, status, code] of cases) {
      const res = await s.api(req.path, { token, json: req.json, body: req.body, headers: req.headers, method: 'POST' });
      assert.equal(res.status, status, req.path);
      assert.equal(res.json.code, code, req.path);
    }
  });
});
