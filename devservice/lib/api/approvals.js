'use strict';
// Approvals: lists by status, statistics, approve and reject.

const { fail, ApiError } = require('../errors');
const { approvalView } = require('../views');
const { paginate } = require('./util');
const events = require('../events');

const STATUSES = ['pending', 'approved', 'rejected', 'expired'];

function register(router, svc) {
  const mine = (ctx) => {
    svc.state.expireApprovals();
    return [...svc.state.approvals.values()].filter((a) => a.account_id === ctx.auth.account.id);
  };

  router.get('/approvals', (ctx) => {
    const status = ctx.query.get('status') || 'pending';
    if (!STATUSES.includes(status)) throw fail.badRequest('未知的审批状态');
    const list = mine(ctx).filter((a) => a.status === status)
      .sort((a, b) => b.created_at - a.created_at || b.id.localeCompare(a.id, 'en', { numeric: true }))
      .map(approvalView);
    return paginate(list, ctx.query, 20);
  });

  router.get('/approvals/stats', (ctx) => {
    const all = mine(ctx);
    const count = (s) => all.filter((a) => a.status === s).length;
    return {
      pending_count: count('pending'), approved_count: count('approved'),
      rejected_count: count('rejected'), expired_count: count('expired'),
    };
  });

  const decide = (status) => (ctx) => {
    svc.state.expireApprovals();
    const a = svc.state.approvals.get(ctx.params.id);
    if (!a || a.account_id !== ctx.auth.account.id) throw fail.notFound('审批不存在');
    if (ctx.auth.shareId && a.share_id !== ctx.auth.shareId) throw fail.notFound('审批不存在');
    if (a.status === 'expired') throw new ApiError('approval_expired', '审批已过期', 409);
    if (a.status !== 'pending') throw new ApiError('approval_decided', '审批已处理', 409);
    a.status = status;
    a.decided_at = svc.state.now();
    events.approval(svc, a, 'approval_decided');
    return approvalView(a);
  };
  router.post('/approvals/:id/approve', decide('approved'), { auth: 'share' });
  router.post('/approvals/:id/reject', decide('rejected'), { auth: 'share' });
}

module.exports = { register };
