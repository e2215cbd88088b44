'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { startService, request } = require('./helpers');

const MINISIGN = '/usr/bin/minisign';

test('release manifest and signed package', { skip: !fs.existsSync(MINISIGN) && 'minisign not installed' }, async (t) => {
  const keyDir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-test-key-'));
  const s = await startService();
  t.after(async () => { await s.close(); fs.rmSync(keyDir, { recursive: true, force: true }); });

  const verify = (pkg, signatureB64, pubB64) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-verify-'));
    try {
      fs.writeFileSync(path.join(dir, 'pkg'), pkg);
      fs.writeFileSync(path.join(dir, 'pkg.minisig'), Buffer.from(signatureB64, 'base64'));
      fs.writeFileSync(path.join(dir, 'key.pub'), Buffer.from(pubB64, 'base64'));
      return execFileSync(MINISIGN, ['-V', '-p', path.join(dir, 'key.pub'), '-m', path.join(dir, 'pkg')], { encoding: 'utf8' });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };

  await t.test('the manifest names the package under both Linux keys, signed for its version', async () => {
    const pkg = Buffer.from('a package of bytes '.repeat(100));
    const { public_key: pub } = await s.control('/release', { version: '0.2.0', notes: '新版本', package_base64: pkg.toString('base64'), package_name: 'brivane_0.2.0_amd64.deb' });
    assert.equal(Buffer.from(pub, 'base64').toString().split('\n').length, 3);
    for (const url of [`${s.base}/api/updates/latest.json`, `${s.base}/updates/latest.json`]) {
      const res = await request(url);
      assert.equal(res.status, 200);
      const m = res.json;
      assert.equal(m.version, '0.2.0');
      assert.equal(m.notes, '新版本');
      assert.ok(!Number.isNaN(Date.parse(m.pub_date)));
      assert.deepEqual(Object.keys(m.platforms), ['linux-x86_64-deb', 'linux-x86_64']);
      const entry = m.platforms['linux-x86_64-deb'];
      const got = await request(entry.url);
      assert.equal(got.status, 200);
      assert.ok(got.body.equals(pkg));
      assert.equal(Number(got.headers['content-length']), pkg.length);
      const out = verify(got.body, entry.signature, pub);
      assert.match(out, /version:0\.2\.0/);
    }
  });

  await t.test('a changed package no longer verifies against the old signature', async () => {
    const m = (await request(`${s.base}/api/updates/latest.json`)).json;
    const { public_key: pub } = await s.control('/release');
    assert.throws(() => verify(Buffer.from('tampered'), m.platforms['linux-x86_64'].signature, pub));
  });

  await t.test('a key folder keeps its key across service processes', async () => {
    const { start } = require('../lib/server');
    const a = await start({ port: 0, keyDir });
    const keyA = a.svc.release.publicKey();
    await a.close();
    const b = await start({ port: 0, keyDir });
    const keyB = b.svc.release.publicKey();
    const m = (await request(`${b.origin}/api/updates/latest.json`)).json;
    const pkg = (await request(m.platforms['linux-x86_64-deb'].url)).body;
    await b.close();
    assert.equal(keyA, keyB);
    assert.match(verify(pkg, m.platforms['linux-x86_64-deb'].signature, keyB), /verified/);
  });

  await t.test('scripted manifest answers: 204 and 404', async () => {
    await s.control('/release', { status: 204 });
    assert.equal((await request(`${s.base}/api/updates/latest.json`)).status, 204);
    await s.control('/script', { path: '/api/updates/latest.json', status: 404, body: 'not found' });
    await s.control('/release', {});
    assert.equal((await request(`${s.base}/api/updates/latest.json`)).status, 404);
    assert.equal((await request(`${s.base}/api/updates/latest.json`)).status, 200);
  });
});
