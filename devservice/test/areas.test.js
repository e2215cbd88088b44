'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, request } = require('./helpers');

function multipart(field, filename, type, data) {
  const boundary = '----devservice-test';
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="${filename}"\r\nContent-Type: ${type}\r\n\r\n`),
    data,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return { body, headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` } };
}

test('API areas the front end reads', async (t) => {
  const s = await startService();
  t.after(() => s.close());
  const state = await s.control('/state');
  const token = await s.signIn();

  await t.test('registration with an e-mail code, then sign-in', async () => {
    const email = 'new.user@brivane.test';
    assert.equal((await s.api('/auth/register-code', { json: { email } })).json.code, 'success');
    const { register_codes: codes } = await s.control('/state');
    const code = codes[email];
    assert.match(code, /^\d{6}$/);
    const base = { email, code, password: 'abc12345', password_confirm: 'abc12345' };
    const refusals = [
      [{ ...base, code: code === '000000' ? '111111' : '000000' }, 'invalid_code'],
      [{ ...base, password_confirm: 'abc123456' }, 'bad_request'],
      [{ ...base, password: 'abcdefgh', password_confirm: 'abcdefgh' }, 'bad_request'],
      [{ ...base, email: 'demo@brivane.test' }, 'email_taken'],
    ];
    for (const [body, codeWanted] of refusals) {
      assert.equal((await s.api('/auth/register', { json: body })).json.code, codeWanted, JSON.stringify(body));
    }
    const ok = await s.api('/auth/register', { json: base });
    assert.equal(ok.json.code, 'success');
    assert.equal((await s.api('/account', { token: ok.json.data.access_token })).json.data.email, email);
    assert.ok(await s.signIn(email, 'dev-x', 'abc12345'));
  });

  await t.test('account name, password and avatar upload', async () => {
    const own = await s.signIn('alex@brivane.test', 'alex');
    assert.equal((await s.api('/account/name', { token: own, json: { name: 'Alex C.' } })).json.code, 'success');
    assert.equal((await s.api('/account', { token: own })).json.data.name, 'Alex C.');
    const wrong = await s.api('/account/password', { token: own, json: { old_password: 'x', new_password: 'newpass1' } });
    assert.equal(wrong.json.code, 'wrong_password');
    const changed = await s.api('/account/password', { token: own, json: { old_password: 'brivane2024', new_password: 'newpass1' } });
    assert.equal(changed.json.code, 'success');
    assert.ok(await s.signIn('alex@brivane.test', 'alex', 'newpass1'));
    const png = state.files.find((f) => f.name.endsWith('.png'));
    const img = (await request(png.url)).body;
    const up = multipart('file', 'me.png', 'image/png', img);
    const res = await s.api('/account/avatar/upload', { token: own, method: 'POST', ...up });
    assert.equal(res.json.code, 'success');
    assert.ok((await request(res.json.data.avatar)).body.equals(img));
  });

  await t.test('uploads: images and files, with refusals', async () => {
    const data = Buffer.from('hello, 世界\n');
    const file = await s.api('/upload-files/file', { token, method: 'POST', ...multipart('file', '说明.txt', 'text/plain', data) });
    assert.equal(file.json.data.name, '说明.txt');
    const got = await request(file.json.data.url);
    assert.ok(got.body.equals(data));
    const notImage = await s.api('/upload-files/image', { token, method: 'POST', ...multipart('file', 'a.txt', 'text/plain', data) });
    assert.equal(notImage.json.code, 'bad_request');
    const wrongField = await s.api('/upload-files/file', { token, method: 'POST', ...multipart('other', 'a.txt', 'text/plain', data) });
    assert.equal(wrongField.json.code, 'bad_request');
    const noAuth = await s.api('/upload-files/file', { method: 'POST', ...multipart('file', 'a.txt', 'text/plain', data) });
    assert.equal(noAuth.json.code, 'unauthorized');
  });

  await t.test('contacts: request, accept, remark, lookup, delete', async () => {
    const wang = await s.signIn('wang@brivane.test', 'wang');
    const reqs = (await s.api('/contacts/requests', { token })).json.data;
    assert.equal(reqs.pending_count, 1);
    assert.equal(reqs.incoming[0].email, 'wang@brivane.test');
    assert.equal((await s.api('/contacts/lookup', { token, json: { email: 'WANG@brivane.test' } })).json.data.relation, 'pending_in');
    assert.equal((await s.api(`/contacts/requests/${reqs.incoming[0].id}/accept`, { token, json: {} })).json.code, 'success');
    assert.equal((await s.api(`/contacts/requests/${reqs.incoming[0].id}/accept`, { token, json: {} })).json.code, 'request_decided');
    const contacts = (await s.api('/contacts', { token })).json.data.list;
    const c = contacts.find((x) => x.email === 'wang@brivane.test');
    assert.ok(c && c.account_id);
    await s.api(`/contacts/${c.id}/remark`, { token, json: { remark: '老王' } });
    assert.equal((await s.api('/contacts', { token })).json.data.list.find((x) => x.id === c.id).remark, '老王');
    assert.equal((await s.api('/overview/badges', { token })).json.data.contact_request, 0);
    const dm = (await s.api('/rooms', { token, json: { peer_account_id: c.account_id } })).json.data;
    assert.equal(dm.type, 0);
    assert.equal(dm.peer_remark, '老王');
    assert.equal((await s.api('/rooms', { token, json: { peer_account_id: c.account_id } })).json.data.id, dm.id);
    await s.api(`/contacts/${c.id}/delete`, { token, json: {} });
    assert.ok(!(await s.api('/contacts', { token: wang })).json.data.list.some((x) => x.email === 'demo@brivane.test'));
    const blocked = await s.api(`/rooms/${dm.id}/messages`, { token: wang, json: { kind: 'text', content: 'hi' } });
    assert.equal(blocked.json.code, 'not_contact');
    assert.equal((await s.api('/rooms?limit=100', { token })).json.data.list.find((r) => r.id === dm.id).peer_contact_ok, false);
  });

  await t.test('rooms: group, detail, send, recall, read, title, members, agents, leave', async () => {
    const lin = state.accounts.find((a) => a.email === 'lin@brivane.test');
    const hermes = state.agents[0];
    const room = (await s.api('/rooms/group', { token, json: { title: '', member_ids: [lin.id], agent_ids: [hermes.id] } })).json.data;
    assert.equal(room.type, 1);
    assert.ok(room.title.includes('林小雨'));
    const detail = (await s.api(`/rooms/${room.id}`, { token })).json.data;
    assert.equal(detail.members.length, 2);
    assert.equal(detail.members.find((m) => m.account_id === state.demo.account_id).role, 1);
    assert.equal(detail.agents[0].agent_id, hermes.id);
    const sent = (await s.api(`/rooms/${room.id}/messages`, { token, json: { kind: 'text', content: '你好 world', files: [], extra: {}, target_agent_ids: [hermes.id] } })).json.data;
    assert.deepEqual(sent.dispatch, { dispatched: [hermes.id], failed: [] });
    const hits = (await s.api(`/rooms/${room.id}/messages/search?keyword=WORLD&limit=20`, { token })).json.data.list;
    // The agent's reply may already have arrived (and may match too).
    assert.ok(hits.some((h) => h.id === sent.id), 'the sent message is found');
    const linToken = await s.signIn('lin@brivane.test', 'lin');
    assert.equal((await s.api(`/rooms/${room.id}/messages/${sent.id}/recall`, { token: linToken, json: {} })).json.code, 'forbidden');
    const recalled = (await s.api(`/rooms/${room.id}/messages/${sent.id}/recall`, { token, json: {} })).json.data;
    assert.equal(recalled.status, 2);
    const linRooms = (await s.api('/rooms?limit=100', { token: linToken })).json.data.list;
    assert.ok(linRooms.find((r) => r.id === room.id).unread_count >= 1);
    // Read after the agent's reply has arrived, or the reply would be unread again.
    for (let i = 0; i < 200; i++) {
      const page = (await s.api(`/rooms/${room.id}/messages?limit=100`, { token })).json.data.list;
      if (page.some((m) => m.sender_type === 1)) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    await s.api(`/rooms/${room.id}/read`, { token: linToken, json: { seq: 1000 } });
    assert.equal((await s.api('/rooms?limit=100', { token: linToken })).json.data.list.find((r) => r.id === room.id).unread_count, 0);
    assert.equal((await s.api(`/rooms/${room.id}/title`, { token: linToken, json: { title: 'x' } })).json.code, 'forbidden');
    assert.equal((await s.api(`/rooms/${room.id}/title`, { token, json: { title: '新群名' } })).json.data.title, '新群名');
    assert.equal((await s.api(`/rooms/${room.id}/members/me/nickname`, { token: linToken, json: { nickname: ' 小雨 ' } })).json.data.nickname, '小雨');
    assert.equal((await s.api(`/rooms/${room.id}/agents/${hermes.id}/auto-reply`, { token, json: { enabled: false } })).json.data.auto_reply, 0);
    await s.api(`/rooms/${room.id}/agents/${hermes.id}/remove`, { token, json: {} });
    await s.api(`/rooms/${room.id}/members/${lin.id}/remove`, { token, json: {} });
    assert.equal((await s.api(`/rooms/${room.id}`, { token: linToken })).json.code, 'not_found');
    assert.equal((await s.api(`/rooms/${room.id}/leave`, { token, json: {} })).json.data.dissolved, true);
  });

  await t.test('approvals: lists by status, stats, decisions', async () => {
    const stats = (await s.api('/approvals/stats', { token })).json.data;
    assert.deepEqual([stats.pending_count, stats.approved_count, stats.rejected_count], [2, 1, 1]);
    const pending = (await s.api('/approvals?status=pending&current_page=1&page_size=20', { token })).json.data.list;
    assert.ok(pending.every((a) => a.remain_seconds > 0 && a.agent_name));
    assert.equal((await s.api(`/approvals/${pending[0].id}/reject`, { token, json: {} })).json.code, 'success');
    assert.equal((await s.api(`/approvals/${pending[0].id}/approve`, { token, json: {} })).json.code, 'approval_decided');
    const expired = (await s.api('/approvals?status=expired', { token })).json.data.list;
    assert.equal(expired.length, 1);
    assert.equal((await s.api(`/approvals/${expired[0].id}/approve`, { token, json: {} })).json.code, 'approval_expired');
    assert.equal((await s.api('/overview/badges', { token })).json.data.pending_approval, 1);
  });

  await t.test('shares: list, create, password access, disable', async () => {
    const hermes = state.agents[0];
    const list = (await s.api(`/agents/${hermes.id}/shares?current_page=1&page_size=50`, { token })).json.data.list;
    assert.deepEqual(list.map((x) => x.has_password).sort(), [false, true]);
    assert.ok(list.every((x) => x.share_url.endsWith(`/s/${x.id}`) && x.status === 1));
    await s.api(`/agents/${hermes.id}/shares`, { token, json: { access_pwd: 'pw', access_num: 0, shared_info: '有效期:1 天' } });
    const withPw = (await s.api(`/agents/${hermes.id}/shares`, { token })).json.data.list.find((x) => x.shared_info === '有效期:1 天');
    assert.equal((await s.api(`/shares/${withPw.id}`)).json.data.need_password, true);
    const visitor = await s.signIn('lin@brivane.test', 'lin2');
    assert.equal((await s.api(`/shares/${withPw.id}/access`, { token: visitor, json: {} })).json.code, 'need_password');
    assert.equal((await s.api(`/shares/${withPw.id}/access`, { token: visitor, json: { pwd: 'no' } })).json.code, 'wrong_password');
    const access = await s.api(`/shares/${withPw.id}/access`, { token: visitor, json: { pwd: 'pw' } });
    const shareToken = access.json.data.access_token;
    assert.ok(shareToken);
    await s.api(`/agents/${hermes.id}/shares/${withPw.id}/delete`, { token, json: {} });
    const landing = (await s.api(`/shares/${withPw.id}`)).json.data;
    assert.deepEqual([landing.expired, landing.expire_reason], [true, 'closed']);
    const refused = await s.api(`/shares/${withPw.id}/conversations`, { token: shareToken, json: {} });
    assert.equal(refused.json.code, 'unauthorized');
  });

  await t.test('agents and conversations: create, rename, pin, mute, read, delete', async () => {
    const created = (await s.api('/agents', { token, json: { name: '新助手', agent_type: 'DEEPSEEK_TESSALY' } })).json.data;
    assert.ok(created.bot_id && created.gateway_key);
    assert.equal((await s.api('/agents', { token, json: { name: 'x', agent_type: 'NOPE' } })).json.code, 'bad_request');
    // Names as long as the page allows (64 characters) are taken, on create and on rename.
    const long = '长'.repeat(64);
    const named = (await s.api('/agents', { token, json: { name: long } })).json;
    assert.equal(named.data?.name, long, JSON.stringify(named));
    assert.equal((await s.api(`/agents/${named.data.id}`, { token, json: { name: `${long}名` } })).json.code, 'bad_request');
    assert.equal((await s.api(`/agents/${named.data.id}`, { token, json: { name: `x${long.slice(1)}` } })).json.code, 'success');
    assert.equal((await s.api('/agents', { token, json: { name: `${long}x` } })).json.code, 'bad_request');
    await s.api(`/agents/${named.data.id}/delete`, { token, json: {} });
    await s.api(`/agents/${created.id}`, { token, json: { name: '改名助手', agent_info: { description: 'd', keep: 1 } } });
    const conv = (await s.api(`/agents/${created.id}/conversations`, { token, json: { thread_id: 'td-1', title: '第一次' } })).json.data;
    assert.equal((await s.api(`/agents/${created.id}/conversations`, { token, json: { thread_id: 'td-1' } })).json.data.id, conv.id);
    const path = `/agents/${created.id}/conversations/${conv.id}`;
    await s.api(path, { token, json: { title: '改过的标题' } });
    await s.api(path, { token, json: { pinned: 1 } });
    await s.api(path, { token, json: { conversation_info: { muted: true } } });
    const listed = (await s.api(`/agents/${created.id}/conversations?page=1&page_size=50`, { token })).json.data.list[0];
    assert.deepEqual([listed.title, listed.pinned, listed.conversation_info.muted], ['改过的标题', 1, true]);
    const read = (await s.api(`${path}/read`, { token, json: {} })).json.data;
    assert.equal(read.unread_count, 0);
    // The plug-in update needs the runtime connected.
    const update = () => s.api(`/agents/${created.id}/plugin-update`, { token, json: { locale: 'zh-CN' } });
    assert.deepEqual([(await update()).status, (await update()).json.code], [409, 'agent_offline']);
    await s.control('/agent', { agent_id: created.id, status: 1 });
    assert.deepEqual((await update()).json.data, { agent_id: created.id, locale: 'zh-CN', delivered: true });
    await s.api(`${path}/delete`, { token, json: {} });
    assert.equal((await s.api(`/agents/${created.id}/conversations`, { token })).json.data.list.length, 0);
    await s.api(`/agents/${created.id}/delete`, { token, json: {} });
    assert.equal((await s.api(`/agents/${created.id}/conversations`, { token })).json.code, 'not_found');
  });

  await t.test('bulk data for benchmarks: more rooms and agents, and one long room', async () => {
    const out = await s.control('/bulk', { rooms: 30, agents: 7, messages: 250 });
    assert.equal(out.rooms, 30);
    const rooms = (await s.api('/rooms?limit=200', { token })).json.data.list;
    assert.ok(rooms.length >= 31);
    const page = (await s.api(`/rooms/${out.big_room}/messages?before_seq=251&limit=100`, { token })).json.data;
    assert.deepEqual([page.list.length, page.has_more], [100, true]);
    assert.ok((await s.api('/agents?limit=100', { token })).json.data.list.length >= 10);
  });
});
