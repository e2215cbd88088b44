'use strict';
// The account's agents: list, register, update, delete, plug-in update.

const crypto = require('crypto');
const { fail } = require('../errors');
const { agentView } = require('../views');
const { text, paginate } = require('./util');

const AGENT_TYPES = ['HERMES', 'DEEPSEEK_TESSALY'];
// The page lets a name have up to 64 characters (create and edit forms).
const AGENT_NAME_MAX = 64;

// The agent with this id if the signed-in account owns it.
function ownAgent(svc, ctx, id) {
  const ag = svc.state.agents.get(id);
  if (!ag || ag.owner_account_id !== ctx.auth.account.id) throw fail.notFound('智能体不存在');
  return ag;
}

function register(router, svc) {
  router.get('/agents', (ctx) => {
    const mine = [...svc.state.agents.values()]
      .filter((a) => a.owner_account_id === ctx.auth.account.id)
      .sort((a, b) => a.created_at - b.created_at || a.id.localeCompare(b.id, 'en', { numeric: true }))
      .map((a) => agentView(svc.state, a));
    return paginate(mine, ctx.query, 20);
  });

  router.post('/agents', (ctx) => {
    const name = text(ctx.body.name, 'name', { required: true, max: AGENT_NAME_MAX });
    const type = text(ctx.body.agent_type, 'agent_type', { max: 40 }) || 'HERMES';
    if (!AGENT_TYPES.includes(type)) throw fail.badRequest('未知的智能体类型');
    const st = svc.state;
    const now = st.now();
    const ag = {
      id: st.nextId('agt'), owner_account_id: ctx.auth.account.id, name, avatar: '', agent_type: type,
      bot_id: `bot-${crypto.randomBytes(6).toString('hex')}`, gateway_key: `gk-${crypto.randomBytes(12).toString('hex')}`,
      status: 0, agent_info: {}, total_token_count: 0, last_seen_at: 0, created_at: now,
    };
    st.agents.set(ag.id, ag);
    return agentView(st, ag);
  });

  router.post('/agents/:agentId', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    if (ctx.body.name !== undefined) ag.name = text(ctx.body.name, 'name', { required: true, max: AGENT_NAME_MAX });
    if (ctx.body.avatar !== undefined) ag.avatar = text(ctx.body.avatar, 'avatar', { max: 2000 });
    if (ctx.body.agent_info !== undefined) {
      const info = ctx.body.agent_info;
      if (!info || typeof info !== 'object' || Array.isArray(info)) throw fail.badRequest('参数 agent_info 必须是对象');
      if (JSON.stringify(info).length > 10000) throw fail.badRequest('agent_info 过大');
      ag.agent_info = JSON.parse(JSON.stringify(info));
    }
    return agentView(svc.state, ag);
  });

  router.post('/agents/:agentId/delete', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    const st = svc.state;
    st.agents.delete(ag.id);
    for (const c of [...st.conversations.values()]) {
      if (c.agent_id === ag.id) { st.conversations.delete(c.id); st.convMessages.delete(c.id); }
    }
    for (const r of st.rooms.values()) r.agents = r.agents.filter((a) => a.agent_id !== ag.id);
    for (const s of st.shares.values()) if (s.agent_id === ag.id) s.status = 0;
    return null;
  });

  // The instruction reaches the runtime through the agent's conversation, so
  // only a connected runtime can take it; here it is only acknowledged.
  router.post('/agents/:agentId/plugin-update', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    if (ag.status !== 1) throw fail.agentOffline();
    const locale = text(ctx.body.locale, 'locale', { max: 16 }) || 'zh-CN';
    return { agent_id: ag.id, locale, delivered: true };
  });
}

module.exports = { register, ownAgent };
