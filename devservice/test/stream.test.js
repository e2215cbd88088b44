'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, openStream } = require('./helpers');

// Reply frames of one thread, unwrapped from their envelopes.
const replies = (stream, thread) => stream.frames
  .filter((f) => f.data && f.data.type === 'reply' && f.data.thread_id === thread)
  .map((f) => f.data);

test('event stream', async (t) => {
  const s = await startService({ keepalive_ms: 40 });
  t.after(() => s.close());
  const state = await s.control('/state');
  const token = await s.signIn();
  const weekly = state.conversations.find((c) => c.title === '周报整理');

  await t.test('a sent message is answered by reply envelopes in pieces ending with done', async (tt) => {
    const stream = await openStream(s.base, token);
    tt.after(() => stream.close());
    assert.equal(stream.status, 200);
    assert.match(stream.headers['content-type'], /^text\/event-stream/);
    const sent = await s.api(`/agents/${weekly.agent_id}/conversations/${weekly.thread_id}/chat/send`, {
      token, json: { text: '请写一段代码 please', message_id: 'm-100', agent_id: weekly.agent_id, thread_id: weekly.thread_id },
    });
    assert.equal(sent.json.code, 'success');
    await stream.waitFor((st) => replies(st, weekly.thread_id).some((d) => d.data.done === true));
    const frames = replies(stream, weekly.thread_id);
    const raw = stream.frames.filter((f) => f.data && f.data.type === 'reply');
    for (const f of raw) assert.ok(Number.isInteger(f.seq), 'envelope seq is an integer');
    const pieces = frames.filter((d) => typeof d.data.text === 'string' && !d.data.done);
    assert.ok(pieces.length >= 3, `several pieces, got ${pieces.length}`);
    const last = frames[frames.length - 1];
    assert.equal(last.data.done, true, 'done comes last');
    assert.equal(frames.filter((d) => d.data.done === true).length, 1);
    assert.equal(pieces.map((d) => d.data.text).join(''), last.data.text);
    assert.ok(frames.every((d) => d.data.message_id === last.data.message_id));
    assert.equal(last.account_id, state.demo.account_id);
    // Execution steps come as progress frames before the text and are stored with the reply.
    const steps = frames.filter((d) => Array.isArray(d.data.tool_events)).flatMap((d) => d.data.tool_events);
    assert.deepEqual(steps.map((x) => x.event), ['agent_thought', 'agent_action']);
    assert.ok(frames.filter((d) => Array.isArray(d.data.tool_events)).every((d) => d.data.status === 'thinking' && d.data.text === undefined));
    // The finished reply is stored after the sent message.
    const msgs = (await s.api(`/agents/${weekly.agent_id}/conversations/${weekly.id}/messages?limit=2`, { token })).json.data.list;
    assert.deepEqual(msgs.map((m) => [m.id, m.message_role]), [['m-100', 'user'], [last.data.message_id, 'assistant']]);
    assert.equal(msgs[1].message_content, last.data.text);
    assert.deepEqual(msgs[1].message_info.tool_events, steps);
    // A resend with the same client id stores nothing twice.
    const again = await s.api(`/agents/${weekly.agent_id}/conversations/${weekly.thread_id}/chat/send`, { token, json: { text: '请写一段代码 please', message_id: 'm-100' } });
    assert.equal(again.json.data.duplicate, true);
  });

  await t.test('an agent whose runtime is offline answers with the offline text and keeps the message, once', async () => {
    const offline = state.conversations.find((c) => c.agent_id !== weekly.agent_id && !c.title);
    const sent = await s.api(`/agents/${offline.agent_id}/conversations/${offline.thread_id}/chat/send`, { token, json: { text: 'hi', message_id: 'm-off' } });
    assert.equal(sent.json.code, 'agent_offline');
    assert.match(sent.json.message, /离线/);
    const again = await s.api(`/agents/${offline.agent_id}/conversations/${offline.thread_id}/chat/send`, { token, json: { text: 'hi', message_id: 'm-off' } });
    assert.equal(again.json.code, 'agent_offline');
    const msgs = (await s.api(`/agents/${offline.agent_id}/conversations/${offline.id}/messages`, { token })).json.data.list;
    assert.deepEqual(msgs.map((m) => [m.id, m.message_role, m.message_content]), [['m-off', 'user', 'hi']]);
  });

  await t.test('"/stop" ends a running reply with its done frame', async (tt) => {
    await s.control('/config', { reply_piece_ms: 200 });
    tt.after(() => s.control('/config', { reply_piece_ms: 5 }));
    const stream = await openStream(s.base, token);
    tt.after(() => stream.close());
    const path = `/agents/${weekly.agent_id}/conversations/${weekly.thread_id}/chat/send`;
    await s.api(path, { token, json: { text: 'a long answer please', message_id: 'm-101' } });
    await stream.waitFor((st) => replies(st, weekly.thread_id).some((d) => d.data.text));
    const stop = await s.api(path, { token, json: { text: '/stop', message_id: `stop-${Date.now()}`, files: [] } });
    assert.equal(stop.json.data.stopped, true);
    const done = await stream.waitFor((st) => replies(st, weekly.thread_id).find((d) => d.data.done));
    assert.match(done.data.text, /已停止/);
  });

  await t.test('idle streams get keep-alive comments', async (tt) => {
    const stream = await openStream(s.base, token);
    tt.after(() => stream.close());
    await stream.waitFor((st) => st.comments.filter((c) => c.startsWith(':')).length >= 3, 2000);
  });

  await t.test('room messages reach every member as frames with an integer seq', async (tt) => {
    const lin = await s.signIn('lin@brivane.test', 'lin');
    const mine = await openStream(s.base, token);
    const theirs = await openStream(s.base, lin);
    tt.after(() => { mine.close(); theirs.close(); });
    const group = state.rooms.find((r) => r.type === 1);
    const sent = (await s.api(`/rooms/${group.id}/messages`, { token: lin, json: { kind: 'text', content: '大家好', files: [], extra: {} } })).json.data;
    assert.equal(sent.seq, group.seq + 1);
    const frame = await mine.waitFor((st) => st.frames.find((f) => f.type === 'room_message' && f.id === sent.id));
    assert.equal(frame.room_id, group.id);
    assert.equal(frame.seq, sent.seq);
    assert.equal(frame.message.content, '大家好');
    await mine.waitFor((st) => st.frames.find((f) => f.type === 'room_unread' && f.room_id === group.id && f.data.unread_count > 0));
    await theirs.waitFor((st) => st.frames.find((f) => f.type === 'room_message' && f.id === sent.id));
    // The room's agent answers in the room.
    await mine.waitFor((st) => st.frames.find((f) => f.type === 'room_message' && f.message.sender_type === 1 && f.message.extra.reply_to === sent.id));
  });

  await t.test('a second person posts through the control path; a repeated client id posts once', async (tt) => {
    const mine = await openStream(s.base, token);
    tt.after(() => mine.close());
    const group = state.rooms.find((r) => r.type === 1);
    const { message } = await s.control('/room-message', { email: 'alex@brivane.test', room_id: group.id, content: '从控制路径发来' });
    const frame = await mine.waitFor((st) => st.frames.find((f) => f.type === 'room_message' && f.id === message.id));
    assert.equal(frame.message.sender_name, 'Alex Chen');
    assert.equal((await s.control('/room-message', { email: 'wang@brivane.test', room_id: group.id, content: 'x' })).error, 'not a member of the room');

    const body = { kind: 'text', content: '只发一次', client_msg_id: 'c-42' };
    const first = (await s.api(`/rooms/${group.id}/messages`, { token, json: body })).json.data;
    const again = (await s.api(`/rooms/${group.id}/messages`, { token, json: body })).json.data;
    assert.equal(again.id, first.id);
    assert.equal(first.client_msg_id, 'c-42');
    const page = (await s.api(`/rooms/${group.id}/messages?limit=100`, { token })).json.data.list;
    assert.equal(page.filter((m) => m.content === '只发一次').length, 1);
  });

  await t.test('approval and contact frames', async (tt) => {
    const stream = await openStream(s.base, token);
    tt.after(() => stream.close());
    const created = (await s.control('/approval', { email: 'demo@brivane.test', payload_preview: 'make deploy' })).approval;
    await stream.waitFor((st) => st.frames.find((f) => f.type === 'approval_new' && f.data.approval_id === created.id));
    await s.api(`/approvals/${created.id}/approve`, { token, json: {} });
    const decided = await stream.waitFor((st) => st.frames.find((f) => f.type === 'approval_decided'));
    assert.equal(decided.data.status, 'approved');
    const wang = await s.signIn('wang@brivane.test', 'wang');
    await s.api('/contacts/requests', { token: wang, json: { email: 'demo@brivane.test', message: 'hi' } });
    await stream.waitFor((st) => st.frames.find((f) => f.type === 'contact_changed'));
  });

  await t.test('a share token stream sees only its share and the owner stream does not', async (tt) => {
    const lin = await s.signIn('lin@brivane.test', 'lin');
    const share = state.shares.find((x) => !x.has_password);
    const shareToken = (await s.api(`/shares/${share.id}/access`, { token: lin, json: {} })).json.data.access_token;
    const linOwn = await openStream(s.base, lin);
    const linShare = await openStream(s.base, shareToken);
    const owner = await openStream(s.base, token);
    tt.after(() => { linOwn.close(); linShare.close(); owner.close(); });
    assert.equal(linShare.status, 200);
    const conv = (await s.api(`/shares/${share.id}/conversations`, { token: shareToken, json: { title: '分享对话' } })).json.data;
    await s.api(`/agents/${conv.agent_id}/conversations/${conv.thread_id}/chat/send`, { token: shareToken, json: { text: 'hello', message_id: 'm-share-1', files: [] } });
    await linShare.waitFor((st) => replies(st, conv.thread_id).some((d) => d.data.done));
    // The share page appends the final frame: the pieces and the final text make the stored reply once.
    const shareFrames = replies(linShare, conv.thread_id);
    const joined = shareFrames.map((d) => d.data.text || '').join('');
    const stored = (await s.api(`/agents/${conv.agent_id}/conversations/${conv.id}/messages`, { token: shareToken })).json.data;
    const storedReply = (stored.list || stored).filter((m) => m.message_role === 'assistant').pop();
    assert.equal(joined, storedReply.message_content);
    // A frame for Lin's own streams does not reach the share stream.
    await s.control('/push', { email: 'lin@brivane.test', frame: { type: 'contact_changed' } });
    await linOwn.waitFor((st) => st.frames.some((f) => f.type === 'contact_changed'));
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(replies(linOwn, conv.thread_id).length, 0);
    assert.equal(replies(owner, conv.thread_id).length, 0);
    assert.ok(!linShare.frames.some((f) => f.type === 'contact_changed'));
    // The share token cannot read conversations outside its share.
    const weeklyMsgs = await s.api(`/agents/${weekly.agent_id}/conversations/${weekly.id}/messages`, { token: shareToken });
    assert.equal(weeklyMsgs.json.code, 'not_found');
  });
});
