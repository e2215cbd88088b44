'use strict';
// Agent shares: the owner's list/create/disable, the public description, the
// access step that issues a share access token, and share conversations.

const { fail, ApiError } = require('../errors');
const { shareView } = require('../views');
const { hashPassword, checkPassword } = require('../passwords');
const { issueToken } = require('../auth');
const { text, paginate } = require('./util');
const { ownAgent } = require('./agents');
const { newConversation } = require('./conversations');

// The owner states the validity only as text ("有效期:7 天"); the share
// lapses that many days after its creation. "永久" and anything else: never.
function validityEnd(info, createdAt) {
  const m = /^有效期:(\d+) 天$/.exec(String(info || ''));
  return m ? createdAt + Number(m[1]) * 86400 : 0;
}

const isLapsed = (st, share) => share.expires_at > 0 && share.expires_at <= st.now();

function register(router, svc) {
  router.get('/agents/:agentId/shares', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    const list = [...svc.state.shares.values()].filter((s) => s.agent_id === ag.id)
      .sort((a, b) => b.created_at - a.created_at).map((s) => shareView(svc.state, s));
    return paginate(list, ctx.query, 50);
  });

  router.post('/agents/:agentId/shares', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    const pwd = text(ctx.body.access_pwd, 'access_pwd', { max: 32 });
    const num = ctx.body.access_num === undefined ? 0 : ctx.body.access_num;
    if (!Number.isInteger(num) || num < 0) throw fail.badRequest('参数 access_num 必须是非负整数');
    const st = svc.state;
    const share = {
      id: st.nextId('shr'), agent_id: ag.id, owner_account_id: ctx.auth.account.id, status: 1, access_num: num,
      accessed_num: 0, shared_info: text(ctx.body.shared_info, 'shared_info', { max: 200 }),
      password_hash: pwd ? hashPassword(pwd) : null, created_at: st.now(),
    };
    share.expires_at = validityEnd(share.shared_info, share.created_at);
    st.shares.set(share.id, share);
    return shareView(st, share);
  });

  router.post('/agents/:agentId/shares/:shareId/delete', (ctx) => {
    const ag = ownAgent(svc, ctx, ctx.params.agentId);
    const share = svc.state.shares.get(ctx.params.shareId);
    if (!share || share.agent_id !== ag.id) throw fail.notFound('分享不存在');
    share.status = 0;
    svc.hub.drop({ shareId: share.id });
    return null;
  });

  // Public description; no token needed.
  router.get('/shares/:shareId', (ctx) => {
    const st = svc.state;
    const share = st.shares.get(ctx.params.shareId);
    if (!share) throw fail.notFound('分享不存在');
    const ag = st.agents.get(share.agent_id);
    const exhausted = share.access_num > 0 && share.accessed_num >= share.access_num;
    const closed = share.status !== 1 || !ag;
    const lapsed = isLapsed(st, share);
    return {
      share_id: share.id,
      agent_name: ag ? ag.name : '',
      agent_avatar: ag ? ag.avatar : '',
      agent_status: ag ? ag.status : 0,
      shared_info: share.shared_info,
      need_password: !!share.password_hash,
      pay_url: '',
      expired: closed || exhausted || lapsed,
      expire_reason: closed ? 'closed' : (exhausted ? 'access_exhausted' : (lapsed ? 'expired' : '')),
      expires_at: share.expires_at || 0,
    };
  }, { auth: 'none' });

  router.post('/shares/:shareId/access', (ctx) => {
    const st = svc.state;
    const share = st.shares.get(ctx.params.shareId);
    if (!share) throw fail.notFound('分享不存在');
    if (share.status !== 1 || !st.agents.has(share.agent_id)) throw new ApiError('share_closed', '该分享已停用', 403);
    if (share.access_num > 0 && share.accessed_num >= share.access_num) {
      throw new ApiError('access_exhausted', '该分享的访问次数已用完', 403);
    }
    if (isLapsed(st, share)) throw new ApiError('share_expired', '该分享已过期', 403);
    if (share.password_hash) {
      const pwd = typeof ctx.body.pwd === 'string' ? ctx.body.pwd : '';
      if (!pwd) throw new ApiError('need_password', '该分享设置了访问口令', 403);
      if (!checkPassword(pwd, share.password_hash)) throw new ApiError('wrong_password', '口令不正确', 403);
    }
    share.accessed_num += 1;
    const { token, expires_in } = issueToken(svc, ctx.auth.account.id, { kind: 'share', share_id: share.id });
    return { access_token: token, expires_in, share_id: share.id, agent_id: share.agent_id };
  });

  router.post('/shares/:shareId/conversations', (ctx) => {
    const st = svc.state;
    const share = st.shares.get(ctx.params.shareId);
    if (!share || ctx.auth.shareId !== share.id) throw fail.forbidden('需要该分享的访问令牌');
    const ag = st.agents.get(share.agent_id);
    if (!ag) throw new ApiError('share_closed', '该分享已停用', 403);
    const title = text(ctx.body.title, 'title', { max: 100 }) || '分享对话';
    const conv = newConversation(st, ag, ctx.auth.account.id, `td-share-${Date.now()}-${st.counters.get('cnv') || 0}`, title, share.id);
    return { id: conv.id, agent_id: ag.id, thread_id: conv.thread_id, title: conv.title };
  }, { auth: 'share' });
}

module.exports = { register };
