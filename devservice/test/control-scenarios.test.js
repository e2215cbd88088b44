'use strict';
// Control routes that stage approvals, contact requests and share expiry.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./helpers');

test('control routes for approvals, contact requests and shares', async (t) => {
  const s = await startService();
  t.after(() => s.close());
  const token = await s.signIn();
  const badges = async () => (await s.api('/overview/badges', { token })).json.data;

  await t.test('an approval raised, then decided or expired elsewhere', async () => {
    const before = (await badges()).pending_approval;
    const { approval } = await s.control('/approval', { action: 'shell', payload_preview: 'ls' });
    assert.equal((await badges()).pending_approval, before + 1);
    assert.equal((await s.control('/approval/decide', { id: approval.id, status: 'rejected' })).approval.status, 'rejected');
    assert.match((await s.control('/approval/decide', { id: approval.id })).error, /rejected/);
    const second = (await s.control('/approval', {})).approval;
    await s.control('/approval/decide', { id: second.id, status: 'expired' });
    const expired = (await s.api('/approvals?status=expired', { token })).json.data.list;
    assert.ok(expired.some((a) => a.id === second.id));
    assert.equal((await badges()).pending_approval, before);
  });

  await t.test('a contact request from a second person', async () => {
    const before = (await badges()).contact_request;
    const { request } = await s.control('/contact-request', { from_email: 'zhou@brivane.test', from_name: '周', message: 'hi' });
    const reqs = (await s.api('/contacts/requests', { token })).json.data;
    assert.ok(reqs.incoming.some((r) => r.id === request.id && r.request_msg === 'hi'));
    assert.equal((await badges()).contact_request, before + 1);
    assert.equal((await s.api(`/contacts/requests/${request.id}/accept`, { token, json: {} })).json.code, 'success');
    assert.equal((await s.api('/contacts', { token })).json.data.list.some((c) => c.name === '周'), true);
    assert.ok((await s.control('/contact-request', { from_email: 'zhou@brivane.test' })).error, 'already contacts');
  });

  await t.test('share descriptions report every expiry reason', async () => {
    const state = await s.control('/state');
    const hermes = state.agents.find((a) => a.name === 'Hermes 助手');
    await s.api(`/agents/${hermes.id}/shares`, { token, json: { access_num: 0, shared_info: '有效期:1 天' } });
    const list = (await s.api(`/agents/${hermes.id}/shares`, { token })).json.data.list;
    const share = list.find((x) => x.shared_info === '有效期:1 天');
    const landing = async () => (await s.api(`/shares/${share.id}`)).json.data;
    assert.equal((await landing()).expired, false);
    assert.ok((await landing()).expires_at > 0, 'a one-day share lapses');
    const cases = [
      [{ expires_at: 1 }, 'expired', 'share_expired'],
      [{ expires_at: 0, access_num: 2, accessed_num: 2 }, 'access_exhausted', 'access_exhausted'],
      [{ access_num: 0, status: 0 }, 'closed', 'share_closed'],
    ];
    for (const [fields, reason, code] of cases) {
      await s.control('/share', { share_id: share.id, ...fields });
      const d = await landing();
      assert.deepEqual([d.expired, d.expire_reason], [true, reason]);
      assert.equal((await s.api(`/shares/${share.id}/access`, { token, json: {} })).json.code, code);
    }
  });

  await t.test('an agent paired through the control path answers messages', async () => {
    const ag = (await s.api('/agents', { token, json: { name: 'Paired', agent_type: 'HERMES' } })).json.data;
    const conv = (await s.api(`/agents/${ag.id}/conversations`, { token, json: { title: 't' } })).json.data;
    const send = () => s.api(`/agents/${ag.id}/conversations/${conv.thread_id}/chat/send`, { token, json: { text: 'hi', message_id: `m-${Date.now()}`, files: [] } });
    assert.equal((await send()).json.code, 'agent_offline');
    await s.control('/agent', { agent_id: ag.id, status: 1 });
    assert.equal((await send()).json.code, 'success');
  });

  await t.test('fill gives every list of the demo account none, one or many items with the given names', async () => {
    const long = 'x'.repeat(64);
    for (const [count, names] of [[3, [long, '汉'.repeat(32)]], [1, [long]], [0, []]]) {
      const filled = await s.control('/fill', { count, names });
      assert.equal(filled.count, count);
      const get = async (path) => (await s.api(path, { token })).json.data;
      const rooms = (await get('/rooms')).list;
      const agents = (await get('/agents')).list;
      const approvals = async (status) => (await get(`/approvals?status=${status}`)).list.length;
      const decided = (await approvals('approved')) + (await approvals('rejected')) + (await approvals('expired'));
      assert.deepEqual(
        [rooms.filter((r) => r.type === 1).length, rooms.filter((r) => r.type === 0).length, agents.length,
          (await get('/contacts')).list.length, (await get('/contacts/requests')).incoming.length, await approvals('pending'), decided],
        [count, count, count, count, count, count, count],
      );
      assert.deepEqual(agents.map((a) => a.name), names.length ? Array.from({ length: count }, (_, i) => names[i % names.length]) : []);
      if (!count) continue;
      const group = rooms.find((r) => r.type === 1 && r.title === names[0]);
      assert.equal(group.unread_count, count - Math.floor(count / 2), 'the newer half of the first group is unread');
      const msgs = (await get(`/rooms/${group.id}/messages`)).list;
      assert.equal(msgs.length, count);
      assert.equal(msgs[0].sender_name, names[0]);
      const conv = (await get(`/agents/${agents[0].id}/conversations`)).list[0];
      const conversation = (await get(`/agents/${agents[0].id}/conversations/${conv.thread_id}/messages`)).list;
      assert.equal(conversation.length, count);
      assert.ok(conversation.some((m) => m.message_info.files?.[0]?.name === `${names[0]}.pdf`));
    }
    assert.match((await s.control('/fill', { count: 2 })).error, /names/);
  });
});
