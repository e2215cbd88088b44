'use strict';
// Rooms: group and direct rooms, their messages (paged by before_seq /
// after_seq), search, send, recall, read marks and membership.

const { fail, ApiError } = require('../errors');
const { roomView, roomMessageView, roomMemberView, roomAgentView } = require('../views');
const { text, intParam, idList, fileList } = require('./util');
const events = require('../events');

const RECALL_SECS = 120;

function register(router, svc) {
  const st = () => svc.state;

  // The room if the signed-in account is a member.
  const memberRoom = (ctx) => {
    const room = st().rooms.get(ctx.params.roomId);
    if (!room || !st().member(room, ctx.auth.account.id)) throw fail.notFound('房间不存在');
    return room;
  };
  const ownerOnly = (ctx, room) => {
    if (room.owner_account_id !== ctx.auth.account.id) throw fail.forbidden('只有群主可以这样做');
  };
  const groupOnly = (room) => {
    if (room.type !== 1) throw fail.badRequest('单聊不支持此操作');
  };
  const detail = (room, me) => ({
    ...roomView(st(), room, me),
    members: room.members.map((m) => roomMemberView(st(), room, m, me)),
    agents: room.agents.map((a) => roomAgentView(st(), a)),
  });

  router.get('/rooms', (ctx) => {
    const me = ctx.auth.account.id;
    const list = [...st().rooms.values()].filter((r) => st().member(r, me))
      .map((r) => roomView(st(), r, me))
      .sort((a, b) => b.last_message_at - a.last_message_at);
    const limit = intParam(ctx.query, ['limit', 'page_size'], 100, { max: 200 });
    return { list: list.slice(0, limit), has_more: list.length > limit };
  });

  // Opens (or finds) the direct room with a contact.
  router.post('/rooms', (ctx) => {
    const me = ctx.auth.account;
    const peerId = text(ctx.body.peer_account_id, 'peer_account_id', { required: true, max: 64 });
    const peer = st().accounts.get(peerId);
    if (!peer || peer.id === me.id) throw fail.notFound('用户不存在');
    const existing = [...st().rooms.values()].find((r) => r.type === 0
      && r.members.some((m) => m.account_id === me.id) && r.members.some((m) => m.account_id === peer.id));
    if (existing) return roomView(st(), existing, me.id);
    if (!st().areContacts(me.id, peer.id)) throw new ApiError('not_contact', '对方不是你的联系人', 403);
    const room = newRoom(st(), 0, '', me.id, [me.id, peer.id]);
    events.roomListChanged(svc, room, [peer.id]);
    return roomView(st(), room, me.id);
  });

  router.post('/rooms/group', (ctx) => {
    const me = ctx.auth.account;
    const memberIds = idList(ctx.body.member_ids, 'member_ids').filter((id) => id !== me.id);
    const agentIds = idList(ctx.body.agent_ids, 'agent_ids');
    for (const id of memberIds) if (!st().accounts.has(id)) throw fail.badRequest(`用户不存在: ${id}`);
    for (const id of agentIds) {
      const ag = st().agents.get(id);
      if (!ag || ag.owner_account_id !== me.id) throw fail.badRequest(`智能体不存在: ${id}`);
    }
    if (memberIds.length + agentIds.length === 0) throw fail.badRequest('请至少选择一个成员或智能体');
    let title = text(ctx.body.title, 'title', { max: 64 });
    if (!title) title = [me.name, ...memberIds.map((id) => st().accounts.get(id).name)].join('、').slice(0, 64);
    const room = newRoom(st(), 1, title, me.id, [me.id, ...memberIds]);
    room.agents = agentIds.map((id) => ({ agent_id: id, nickname: '', auto_reply: 1 }));
    st().addRoomMessage(room, { sender_type: 2, kind: 'system', content: `${me.name} 创建了群聊` });
    events.roomListChanged(svc, room, memberIds);
    return roomView(st(), room, me.id);
  });

  router.get('/rooms/:roomId', (ctx) => detail(memberRoom(ctx), ctx.auth.account.id));

  router.get('/rooms/:roomId/messages', (ctx) => {
    const room = memberRoom(ctx);
    const limit = intParam(ctx.query, ['limit'], 30, { max: 100 });
    const seqParam = (name) => {
      const raw = ctx.query.get(name);
      if (raw === null || raw === '') return null;
      const v = Number(raw);
      if (!Number.isInteger(v) || v < 0) throw fail.badRequest(`参数 ${name} 必须是非负整数`);
      return v;
    };
    const before = seqParam('before_seq');
    const after = seqParam('after_seq');
    let pool = room.messages;
    if (before !== null) pool = pool.filter((m) => m.seq < before);
    if (after !== null) pool = pool.filter((m) => m.seq > after);
    // after_seq pages forward from the cursor; otherwise the newest page.
    const page = after !== null && before === null ? pool.slice(0, limit) : pool.slice(Math.max(0, pool.length - limit));
    return { list: page.map(roomMessageView), has_more: page.length < pool.length };
  });

  router.get('/rooms/:roomId/messages/search', (ctx) => {
    const room = memberRoom(ctx);
    const kw = text(ctx.query.get('keyword'), 'keyword', { required: true, max: 100 }).toLowerCase();
    const limit = intParam(ctx.query, ['limit'], 20, { max: 100 });
    const hits = room.messages.filter((m) => m.status === 1 && String(m.content).toLowerCase().includes(kw))
      .reverse().slice(0, limit).map(roomMessageView);
    return { list: hits };
  });

  router.post('/rooms/:roomId/messages', (ctx) => postRoomMessage(svc, memberRoom(ctx), ctx.auth.account, ctx.body));

  router.post('/rooms/:roomId/messages/:messageId/recall', (ctx) => {
    const room = memberRoom(ctx);
    const msg = room.messages.find((m) => m.id === ctx.params.messageId);
    if (!msg) throw fail.notFound('消息不存在');
    if (msg.sender_account_id !== ctx.auth.account.id) throw fail.forbidden('只能撤回自己的消息');
    if (msg.status === 2) throw new ApiError('already_recalled', '消息已撤回', 409);
    if (st().now() - msg.created_at > RECALL_SECS) throw new ApiError('recall_expired', '超过 2 分钟的消息不能撤回', 409);
    msg.status = 2;
    msg.content = '';
    msg.recalled_at = st().now();
    events.roomMessage(svc, room, msg);
    return roomMessageView(msg);
  });

  router.post('/rooms/:roomId/read', (ctx) => {
    const room = memberRoom(ctx);
    const seq = ctx.body.seq;
    if (!Number.isInteger(seq) || seq < 0) throw fail.badRequest('参数 seq 必须是非负整数');
    const m = st().member(room, ctx.auth.account.id);
    m.last_read_seq = Math.max(m.last_read_seq, Math.min(seq, room.seq));
    return { last_read_seq: m.last_read_seq, unread_count: st().roomUnread(room, ctx.auth.account.id) };
  });

  router.post('/rooms/:roomId/title', (ctx) => {
    const room = memberRoom(ctx);
    groupOnly(room);
    ownerOnly(ctx, room);
    room.title = text(ctx.body.title, 'title', { required: true, max: 64 });
    events.roomSummary(svc, room);
    return { title: room.title };
  });

  router.post('/rooms/:roomId/avatar', (ctx) => {
    const room = memberRoom(ctx);
    groupOnly(room);
    ownerOnly(ctx, room);
    const url = text(ctx.body.avatar, 'avatar', { required: true, max: 2000 });
    if (!/^https?:\/\//.test(url)) throw fail.badRequest('头像必须是 http(s) 地址');
    room.avatar = url;
    events.roomSummary(svc, room);
    return { avatar: room.avatar };
  });

  router.post('/rooms/:roomId/members', (ctx) => {
    const room = memberRoom(ctx);
    groupOnly(room);
    const id = text(ctx.body.account_id, 'account_id', { required: true, max: 64 });
    if (!st().accounts.has(id)) throw fail.notFound('用户不存在');
    if (st().member(room, id)) throw new ApiError('already_member', '已经是群成员', 409);
    room.members.push({ id: st().nextId('rm'), account_id: id, nickname: '', last_read_seq: room.seq, joined_at: st().now() });
    systemMessage(svc, room, `${st().accounts.get(id).name} 加入了群聊`);
    events.roomListChanged(svc, room, [id]);
    return null;
  });

  router.post('/rooms/:roomId/members/me/nickname', (ctx) => {
    const room = memberRoom(ctx);
    const m = st().member(room, ctx.auth.account.id);
    m.nickname = text(ctx.body.nickname, 'nickname', { max: 32 });
    return { nickname: m.nickname };
  });

  router.post('/rooms/:roomId/members/:accountId/remove', (ctx) => {
    const room = memberRoom(ctx);
    groupOnly(room);
    ownerOnly(ctx, room);
    if (ctx.params.accountId === ctx.auth.account.id) throw fail.badRequest('不能移出自己');
    const before = room.members.length;
    room.members = room.members.filter((m) => m.account_id !== ctx.params.accountId);
    if (room.members.length === before) throw fail.notFound('成员不存在');
    systemMessage(svc, room, `${(st().accounts.get(ctx.params.accountId) || {}).name || '成员'} 已被移出群聊`);
    return null;
  });

  router.post('/rooms/:roomId/agents', (ctx) => {
    const room = memberRoom(ctx);
    const id = text(ctx.body.agent_id, 'agent_id', { required: true, max: 64 });
    const ag = st().agents.get(id);
    if (!ag || ag.owner_account_id !== ctx.auth.account.id) throw fail.notFound('智能体不存在');
    if (room.agents.some((a) => a.agent_id === id)) throw new ApiError('already_member', '智能体已在群里', 409);
    room.agents.push({ agent_id: id, nickname: '', auto_reply: 0 });
    return null;
  });

  const roomAgent = (ctx, room) => {
    const entry = room.agents.find((a) => a.agent_id === ctx.params.agentId);
    if (!entry) throw fail.notFound('智能体不在群里');
    return entry;
  };

  router.post('/rooms/:roomId/agents/:agentId/remove', (ctx) => {
    const room = memberRoom(ctx);
    roomAgent(ctx, room);
    const ag = st().agents.get(ctx.params.agentId);
    const me = ctx.auth.account.id;
    if (room.owner_account_id !== me && (!ag || ag.owner_account_id !== me)) throw fail.forbidden('只有群主或智能体的主人可以移除');
    room.agents = room.agents.filter((a) => a.agent_id !== ctx.params.agentId);
    return null;
  });

  router.post('/rooms/:roomId/agents/:agentId/auto-reply', (ctx) => {
    const room = memberRoom(ctx);
    const entry = roomAgent(ctx, room);
    if (typeof ctx.body.enabled !== 'boolean') throw fail.badRequest('参数 enabled 必须是布尔值');
    entry.auto_reply = ctx.body.enabled ? 1 : 0;
    return { auto_reply: entry.auto_reply };
  });

  // Leaving; the owner leaving a group dissolves it.
  router.post('/rooms/:roomId/leave', (ctx) => {
    const room = memberRoom(ctx);
    const me = ctx.auth.account.id;
    const others = room.members.filter((m) => m.account_id !== me).map((m) => m.account_id);
    if (room.type === 1 && room.owner_account_id === me) {
      st().rooms.delete(room.id);
      events.roomListChanged(svc, room, others);
      return { dissolved: true };
    }
    room.members = room.members.filter((m) => m.account_id !== me);
    if (room.type === 0) room.former_peer = room.former_peer || { account_id: me };
    if (!room.members.length) st().rooms.delete(room.id);
    else if (room.type === 1) systemMessage(svc, room, `${ctx.auth.account.name} 退出了群聊`);
    return { dissolved: false };
  });
}

// A message from a member. A repeated client_msg_id of the same sender
// answers the stored message again instead of posting it twice (a resend
// after a lost answer).
function postRoomMessage(svc, room, me, body) {
  const st = svc.state;
  if (room.type === 0) {
    const peer = room.members.find((m) => m.account_id !== me.id);
    if (!peer || !st.areContacts(peer.account_id, me.id)) {
      throw new ApiError('not_contact', '对方已不是你的联系人，无法发送消息', 403);
    }
  }
  const clientId = text(body.client_msg_id, 'client_msg_id', { max: 128 });
  if (clientId) {
    const seen = room.messages.find((m) => m.client_msg_id === clientId && m.sender_account_id === me.id);
    if (seen) return { ...roomMessageView(seen), dispatch: { dispatched: [], failed: [] } };
  }
  const kind = text(body.kind, 'kind', { max: 16 }) || 'text';
  if (!['text', 'image', 'file', 'audio', 'video'].includes(kind)) throw fail.badRequest('不支持的消息类型');
  const content = text(body.content, 'content', { max: 20000, trim: false });
  const files = fileList(body.files);
  if (!content.trim() && !files.length) throw fail.badRequest('消息不能为空');
  const extra = body.extra && typeof body.extra === 'object' && !Array.isArray(body.extra) ? body.extra : {};
  if (JSON.stringify(extra).length > 20000) throw fail.badRequest('extra 过大');
  const targets = idList(body.target_agent_ids, 'target_agent_ids');
  const mine = st.member(room, me.id);
  const msg = st.addRoomMessage(room, {
    sender_type: 0, sender_account_id: me.id, sender_name: mine.nickname || me.name, sender_avatar: me.avatar,
    kind, content, files, extra: JSON.parse(JSON.stringify(extra)),
  });
  if (clientId) msg.client_msg_id = clientId;
  // Agents answer when asked by name, by assignment, or when set to answer everything.
  const dispatched = [];
  const failed = [];
  for (const entry of room.agents) {
    const ag = st.agents.get(entry.agent_id);
    if (!ag) continue;
    const asked = targets.includes(ag.id) || content.includes(`@${ag.name}`) || (entry.auto_reply === 1 && targets.length === 0);
    if (!asked) continue;
    if (ag.status === 1) dispatched.push(ag.id); else failed.push({ agent_id: ag.id, reason: 'offline' });
  }
  for (const id of targets) {
    if (!room.agents.some((a) => a.agent_id === id)) failed.push({ agent_id: id, reason: 'not_in_room' });
  }
  events.roomMessage(svc, room, msg);
  svc.replies.roomReplies(room, msg, dispatched);
  return { ...roomMessageView(msg), dispatch: { dispatched, failed } };
}

// A system line about membership, sent to the members as a room message.
function systemMessage(svc, room, content) {
  events.roomMessage(svc, room, svc.state.addRoomMessage(room, { sender_type: 2, kind: 'system', content }));
}

function newRoom(st, type, title, ownerId, memberIds) {
  const now = st.now();
  const room = {
    id: st.nextId('room'), type, title, avatar: '', owner_account_id: ownerId, created_at: now, seq: 0, messages: [],
    members: memberIds.map((id) => ({ id: st.nextId('rm'), account_id: id, nickname: '', last_read_seq: 0, joined_at: now })),
    agents: [],
  };
  st.rooms.set(room.id, room);
  return room;
}

module.exports = { register, postRoomMessage };
