'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, request } = require('./helpers');

test('attachment files with lengths, tags and ranges', async (t) => {
  const s = await startService();
  t.after(() => s.close());
  const state = await s.control('/state');
  const file = state.files.find((f) => f.name === 'dataset.zip');
  const full = await request(file.url);

  await t.test('whole file: 200 with Content-Length, ETag and Accept-Ranges', () => {
    assert.equal(full.status, 200);
    assert.equal(Number(full.headers['content-length']), file.size);
    assert.equal(full.body.length, file.size);
    assert.equal(full.headers.etag, file.etag);
    assert.equal(full.headers['accept-ranges'], 'bytes');
  });

  await t.test('ranges', async () => {
    const cases = [
      // [Range, If-Range, status, first byte, end byte (exclusive)]
      ['bytes=100-199', undefined, 206, 100, 200],
      [`bytes=${file.size - 10}-`, undefined, 206, file.size - 10, file.size],
      ['bytes=-5', undefined, 206, file.size - 5, file.size],
      [`bytes=0-${file.size + 100}`, undefined, 206, 0, file.size],
      ['bytes=1000-', file.etag, 206, 1000, file.size],
      ['bytes=1000-', '"stale-tag"', 200, 0, file.size],
      ['bytes=1000-', 'Wed, 21 Oct 2015 07:28:00 GMT', 200, 0, file.size],
      ['bytes=0-1,5-9', undefined, 200, 0, file.size],
      ['items=0-5', undefined, 200, 0, file.size],
    ];
    for (const [range, ifRange, status, from, to] of cases) {
      const headers = { Range: range };
      if (ifRange) headers['If-Range'] = ifRange;
      const res = await request(file.url, { headers });
      assert.equal(res.status, status, `${range} / ${ifRange}`);
      assert.equal(Number(res.headers['content-length']), to - from, range);
      assert.ok(res.body.equals(full.body.subarray(from, to)), `${range} bytes`);
      if (status === 206) assert.equal(res.headers['content-range'], `bytes ${from}-${to - 1}/${file.size}`);
      else assert.equal(res.headers['content-range'], undefined);
    }
  });

  await t.test('a range starting at or past the end is 416 with the size', async () => {
    for (const range of [`bytes=${file.size}-`, `bytes=${file.size + 10}-${file.size + 20}`, 'bytes=-0']) {
      const res = await request(file.url, { headers: { Range: range, 'If-Range': file.etag } });
      assert.equal(res.status, 416, range);
      assert.equal(res.headers['content-range'], `bytes */${file.size}`);
      assert.equal(res.body.length, 0);
    }
  });

  await t.test('HEAD gives the size and tag without a body; unknown files are 404', async () => {
    const head = await request(file.url, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers['content-length']), file.size);
    assert.equal(head.headers.etag, file.etag);
    assert.equal(head.body.length, 0);
    const missing = await request(`${s.base}/files/file_999/x.bin`);
    assert.equal(missing.status, 404);
    // A signed-URL style query does not matter.
    const withQuery = await request(`${file.url}?sign=abc&expires=1`, { headers: { Range: 'bytes=0-9' } });
    assert.equal(withQuery.status, 206);
  });

  await t.test('seeded attachments come in several sizes, one above 20 MiB', () => {
    const sizes = state.files.map((f) => f.size);
    assert.ok(sizes.some((n) => n < 64 * 1024));
    assert.ok(sizes.some((n) => n > 1024 * 1024 && n < 20 * 1024 * 1024));
    assert.ok(sizes.some((n) => n > 20 * 1024 * 1024));
  });
});
