'use strict';
// Agent conversations: list, create, rename/pin/mute, delete, read marks,
// messages paged by `before`, send and stop.
//
// A share access token reaches only the conversations opened through its
// share; the account's own token reaches only its own, non-shared ones.

const { fail } = require('../errors');
const { conversationView, convMessageView } = require('../views');
const { text, intParam, paginate, fileList } = require('./util');
const { ownAgent } = require('./agents');

function conversationFor(svc, ctx, agentId, idOrThread) {
  const conv = svc.state.findConversation(agentId, idOrThread);
  const shareId = ctx.auth.shareId;
  if (!conv || conv.account_id !== ctx.auth.account.id || (conv.share_id || null) !== shareId) {
    throw fail.notFound('会话不存在');
  }
  return conv;
}

function register(router, svc) {
  router.get('/agents/:agentId/conversations', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    const list = [...svc.state.conversations.values()]
      .filter((c) => c.agent_id === ag.id && c.account_id === ctx.auth.account.id && !c.share_id)
      .sort((a, b) => b.pinned - a.pinned || (b.last_message_at || b.created_at) - (a.last_message_at || a.created_at))
      .map(conversationView);
    return paginate(list, ctx.query, 50);
  });

  router.post('/agents/:agentId/conversations', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    const st = svc.state;
    let thread = text(ctx.body.thread_id, 'thread_id', { max: 64 });
    if (thread) {
      const existing = st.findConversation(ag.id, thread);
      if (existing && existing.account_id === ctx.auth.account.id && !existing.share_id) return conversationView(existing);
    } else {
      thread = `td-${Date.now()}-${st.counters.get('cnv') || 0}`;
    }
    const conv = newConversation(st, ag, ctx.auth.account.id, thread, text(ctx.body.title, 'title', { max: 100 }), null);
    return conversationView(conv);
  });

  router.post('/agents/:agentId/conversations/:cid', (ctx) => {
    ownAgent(svc, ctx, ctx.params.agentId);
    const conv = conversationFor(svc, ctx, ctx.params.agentId, ctx.params.cid);
    const b = ctx.body;
    if (b.title !== undefined) conv.title = text(b.title, 'title', { required: true, max: 100 });
    if (b.pinned !== undefined) {
      if (![0, 1, true, false].includes(b.pinned)) throw fail.badRequest('参数 pinned 必须是 0 或 1');
      conv.pinned = b.pinned === 1 || b.pinned === true ? 1 : 0;
    }
    if (b.conversation_info !== undefined) {
      const info = b.conversation_info;
      if (!info || typeof info !== 'object' || Array.isArray(info)) throw fail.badRequest('参数 conversation_info 必须是对象');
      if (info.muted !== undefined) {
        if (typeof info.muted !== 'boolean') throw fail.badRequest('参数 muted 必须是布尔值');
        conv.conversation_info.muted = info.muted;
      }
    }
    return conversationView(conv);
  });

  router.post('/agents/:agentId/conversations/:cid/delete', (ctx) => {
    ownAgent(svc, ctx, ctx.params.agentId);
    const conv = conversationFor(svc, ctx, ctx.params.agentId, ctx.params.cid);
    svc.replies.stop(conv);
    svc.state.conversations.delete(conv.id);
    svc.state.convMessages.delete(conv.id);
    return null;
  });

  router.post('/agents/:agentId/conversations/:cid/read', (ctx) => {
    const conv = conversationFor(svc, ctx, ctx.params.agentId, ctx.params.cid);
    const list = svc.state.convMessages.get(conv.id) || [];
    conv.unread_count = 0;
    if (list.length) conv.last_read_seq = list[list.length - 1].seq;
    return { unread_count: 0, last_read_seq: conv.last_read_seq };
  }, { auth: 'share' });

  // Newest `limit` messages, oldest first; with `before` (a message id) the
  // page ends just before that message.
  router.get('/agents/:agentId/conversations/:cid/messages', (ctx) => {
    const conv = conversationFor(svc, ctx, ctx.params.agentId, ctx.params.cid);
    const limit = intParam(ctx.query, ['limit', 'page_size'], 20, { max: 100 });
    const all = svc.state.convMessages.get(conv.id) || [];
    let end = all.length;
    const before = ctx.query.get('before');
    if (before) {
      end = all.findIndex((m) => m.id === before);
      if (end < 0) return { list: [], has_more: false };
    }
    const start = Math.max(0, end - limit);
    return { list: all.slice(start, end).map(convMessageView), has_more: start > 0 };
  }, { auth: 'share' });

  router.post('/agents/:agentId/conversations/:cid/chat/send', (ctx) => {
    const conv = conversationFor(svc, ctx, ctx.params.agentId, ctx.params.cid);
    const body = ctx.body;
    const said = text(body.text, 'text', { max: 20000, trim: false });
    if (said.trim() === '/stop') {
      const stopped = svc.replies.stop(conv);
      return { stopped };
    }
    const files = fileList(body.files);
    if (!said.trim() && !files.length) throw fail.badRequest('消息不能为空');
    const agent = svc.state.agents.get(conv.agent_id);
    if (!agent) throw fail.agentOffline();
    // An agent whose runtime is not connected gets no reply, but its message
    // is kept: the page takes the offline answer as accepted.
    const online = agent.status === 1;
    const clientId = text(body.message_id, 'message_id', { max: 128 });
    // A resend with the same client id is answered without a second copy.
    if (clientId) {
      const dup = svc.state.convMessageById(conv.id, clientId);
      if (dup && !online) throw fail.agentOffline();
      if (dup) return { message_id: dup.id, seq: dup.seq, duplicate: true };
      for (const list of svc.state.convMessages.values()) {
        if (list.some((m) => m.id === clientId)) throw fail.badRequest('message_id 已被使用');
      }
    }
    const msg = svc.state.addConvMessage(conv, {
      id: clientId || undefined, message_role: 'user', message_content: said,
      message_info: files.length ? { files } : {},
    });
    if (!online) throw fail.agentOffline();
    svc.replies.start(conv, msg);
    return { message_id: msg.id, seq: msg.seq, created_at: msg.created_at };
  }, { auth: 'share' });
}

function newConversation(st, agent, accountId, thread, title, shareId) {
  const conv = {
    id: st.nextId('cnv'), agent_id: agent.id, account_id: accountId, thread_id: thread, title: title || '',
    pinned: 0, conversation_info: { muted: false }, unread_count: 0, last_read_seq: 0,
    last_message_preview: '', last_message_at: 0, message_count: 0, total_token_count: 0,
    created_at: st.now(), share_id: shareId,
  };
  st.conversations.set(conv.id, conv);
  return conv;
}

module.exports = { register, newConversation };
