'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./helpers');

test('paging cursors', async (t) => {
  const s = await startService();
  t.after(() => s.close());
  const token = await s.signIn();
  const state = await s.control('/state');
  const longConv = state.conversations.find((c) => c.title.startsWith('长对话'));
  const group = state.rooms.find((r) => r.type === 1);

  await t.test('conversation messages page backwards by `before` without gaps or overlaps', async () => {
    const base = `/agents/${longConv.agent_id}/conversations/${longConv.id}/messages`;
    const seen = [];
    let page = await s.api(`${base}?limit=20`, { token });
    let rounds = 0;
    for (;;) {
      const { list, has_more: more } = page.json.data;
      assert.ok(list.length <= 20);
      const seqs = list.map((m) => m.seq);
      assert.deepEqual(seqs, [...seqs].sort((a, b) => a - b), 'each page is oldest first');
      seen.unshift(...list);
      rounds += 1;
      if (!more) break;
      page = await s.api(`${base}?limit=20&before=${encodeURIComponent(list[0].id)}`, { token });
    }
    assert.equal(rounds, 3);
    assert.equal(seen.length, 60);
    assert.equal(new Set(seen.map((m) => m.id)).size, 60);
    const seqs = seen.map((m) => m.seq);
    assert.deepEqual(seqs, [...seqs].sort((a, b) => a - b));
    // The thread id works in place of the conversation id; an unknown cursor gives an empty page.
    const byThread = await s.api(`/agents/${longConv.agent_id}/conversations/${longConv.thread_id}/messages?limit=1`, { token });
    assert.equal(byThread.json.data.list[0].id, seen[59].id);
    const unknown = await s.api(`${base}?limit=20&before=nope`, { token });
    assert.deepEqual(unknown.json.data, { list: [], has_more: false });
  });

  await t.test('room messages page by before_seq and after_seq', async () => {
    const base = `/rooms/${group.id}/messages`;
    const newest = (await s.api(`${base}?limit=30`, { token })).json.data;
    assert.equal(newest.list.length, 30);
    assert.equal(newest.list[29].seq, group.seq);
    assert.equal(newest.has_more, true);
    const older = (await s.api(`${base}?before_seq=${newest.list[0].seq}&limit=30`, { token })).json.data;
    assert.equal(older.list[older.list.length - 1].seq, newest.list[0].seq - 1);
    assert.equal(older.has_more, false);
    assert.equal(older.list.length + newest.list.length, group.seq);
    const after = (await s.api(`${base}?after_seq=10&limit=5`, { token })).json.data;
    assert.deepEqual(after.list.map((m) => m.seq), [11, 12, 13, 14, 15]);
    assert.equal(after.has_more, true);
    const tail = (await s.api(`${base}?after_seq=${group.seq}&limit=5`, { token })).json.data;
    assert.deepEqual(tail, { list: [], has_more: false });
    const bad = await s.api(`${base}?before_seq=abc`, { token });
    assert.equal(bad.json.code, 'bad_request');
  });

  await t.test('the sync feed returns every message once across cursor pages', async () => {
    const pulled = [];
    let since = 0;
    let more = true;
    let pages = 0;
    while (more) {
      const page = (await s.api(`/sync/pull?since_seq=${since}&limit=7`, { token })).json.data;
      assert.equal(page.retention_days, 30);
      for (const item of page.list) {
        assert.ok(item.conversation_id && item.thread_id && item.agent_id);
        for (const m of item.messages) {
          assert.equal(m.conversation_id, item.conversation_id);
          assert.ok(Number.isInteger(m.seq) && m.seq > since);
          pulled.push(m);
        }
      }
      assert.ok(page.next_seq >= since);
      since = page.next_seq;
      more = page.has_more;
      pages += 1;
    }
    assert.equal(new Set(pulled.map((m) => m.seq)).size, pulled.length);
    assert.equal(pulled.length, state.feed_seq);
    assert.equal(pages, Math.ceil(state.feed_seq / 7));
    // Nothing new: same cursor back, no messages.
    const idle = (await s.api(`/sync/pull?since_seq=${since}&limit=7`, { token })).json.data;
    assert.deepEqual([idle.list, idle.has_more, idle.next_seq], [[], false, since]);
    // A message sent after the cursor shows up in the next pull.
    const conv = state.conversations.find((c) => c.title === 'Hello');
    await s.api(`/agents/${conv.agent_id}/conversations/${conv.thread_id}/chat/send`, { token, json: { text: 'ping', message_id: 'm-sync-1' } });
    const next = (await s.api(`/sync/pull?since_seq=${since}&limit=500`, { token })).json.data;
    assert.equal(next.list[0].messages[0].id, 'm-sync-1');
    assert.equal(next.next_seq, since + 1);
  });

  await t.test('agent lists page with has_more and a paginator', async () => {
    const one = (await s.api('/agents?current_page=1&page_size=2', { token })).json.data;
    assert.equal(one.list.length, 2);
    assert.equal(one.has_more, true);
    assert.deepEqual(one.paginator, { current_page: 1, page_size: 2, total: 3, total_page: 2 });
    const two = (await s.api('/agents?current_page=2&page_size=2', { token })).json.data;
    assert.equal(two.list.length, 1);
    assert.equal(two.has_more, false);
    assert.notEqual(two.list[0].id, one.list[0].id);
  });
});
