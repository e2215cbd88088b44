'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, request } = require('./helpers');

test('CORS admits the app scheme and loopback pages only', async (t) => {
  const s = await startService();
  t.after(() => s.close());
  const token = await s.signIn();

  const admitted = ['bv://localhost', 'http://127.0.0.1:5173', 'http://localhost:4173', 'http://localhost'];
  const refused = ['https://evil.example', 'http://127.0.0.1.evil.example:80', 'bv://other', 'null'];

  await t.test('preflight', async () => {
    for (const origin of admitted) {
      const res = await s.api('/rooms/group', {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization, content-type' },
      });
      assert.equal(res.status, 204, origin);
      assert.equal(res.headers['access-control-allow-origin'], origin);
      assert.match(res.headers['access-control-allow-methods'], /POST/);
      assert.match(res.headers['access-control-allow-headers'], /authorization/);
      assert.match(res.headers['access-control-allow-headers'], /content-type/);
      assert.equal(res.headers['access-control-allow-credentials'], undefined);
    }
    for (const origin of refused) {
      const res = await s.api('/account', {
        method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'GET' },
      });
      assert.equal(res.status, 403, origin);
      assert.equal(res.headers['access-control-allow-origin'], undefined, origin);
    }
  });

  await t.test('answers, errors, uploads and files carry the origin header', async () => {
    const origin = 'bv://localhost';
    const ok = await s.api('/account', { token, headers: { Origin: origin } });
    assert.equal(ok.headers['access-control-allow-origin'], origin);
    const denied = await s.api('/account', { headers: { Origin: origin } });
    assert.equal(denied.json.code, 'unauthorized');
    assert.equal(denied.headers['access-control-allow-origin'], origin);
    const state = await s.control('/state');
    const got = await request(state.files[0].url, { headers: { Origin: origin } });
    assert.equal(got.headers['access-control-allow-origin'], origin);
    assert.match(got.headers['access-control-expose-headers'], /ETag/);
    const foreign = await s.api('/account', { token, headers: { Origin: 'https://evil.example' } });
    assert.equal(foreign.headers['access-control-allow-origin'], undefined);
  });
});
