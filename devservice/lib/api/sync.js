'use strict';
// The sync feed: the account's conversation messages after a cursor
// (`since_seq`), grouped by conversation, `limit` messages a page.

const { intParam } = require('./util');
const { fail } = require('../errors');
const { convMessageView } = require('../views');

const RETENTION_DAYS = 30;

function register(router, svc) {
  router.get('/sync/pull', (ctx) => {
    const raw = ctx.query.get('since_seq');
    const since = raw === null || raw === '' ? 0 : Number(raw);
    if (!Number.isInteger(since) || since < 0) throw fail.badRequest('参数 since_seq 必须是非负整数');
    const limit = intParam(ctx.query, ['limit'], 500, { max: 1000 });
    const me = ctx.auth.account.id;
    const st = svc.state;
    const pending = [];
    for (const conv of st.conversations.values()) {
      if (conv.account_id !== me) continue;
      for (const m of st.convMessages.get(conv.id) || []) if (m.seq > since) pending.push({ conv, m });
    }
    pending.sort((a, b) => a.m.seq - b.m.seq);
    const page = pending.slice(0, limit);
    const items = new Map();
    for (const { conv, m } of page) {
      if (!items.has(conv.id)) {
        items.set(conv.id, { conversation_id: conv.id, agent_id: conv.agent_id, thread_id: conv.thread_id, title: conv.title, messages: [] });
      }
      items.get(conv.id).messages.push(convMessageView(m));
    }
    const next = page.length ? page[page.length - 1].m.seq : Math.max(since, 0);
    return { list: [...items.values()], has_more: pending.length > page.length, next_seq: next, retention_days: RETENTION_DAYS };
  });
}

module.exports = { register };
