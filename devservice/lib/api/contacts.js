'use strict';
// Contacts and contact requests.

const { fail, ApiError } = require('../errors');
const { contactView, contactRequestView } = require('../views');
const { text } = require('./util');
const events = require('../events');

function register(router, svc) {
  const st = () => svc.state;

  router.get('/contacts', (ctx) => {
    const me = ctx.auth.account.id;
    const list = st().contacts.filter((c) => c.owner_id === me && st().accounts.has(c.account_id))
      .sort((a, b) => b.created_at - a.created_at).map((c) => contactView(st(), c));
    return { list };
  });

  router.get('/contacts/requests', (ctx) => {
    const me = ctx.auth.account.id;
    const all = [...st().contactRequests.values()].sort((a, b) => b.created_at - a.created_at);
    const incoming = all.filter((r) => r.to_account_id === me && r.status === 'pending')
      .map((r) => contactRequestView(st(), r, me, r.from_account_id));
    const outgoing = all.filter((r) => r.from_account_id === me && r.status === 'pending')
      .map((r) => contactRequestView(st(), r, me, r.to_account_id));
    return { incoming, outgoing, pending_count: incoming.length };
  });

  router.post('/contacts/requests', (ctx) => {
    const me = ctx.auth.account;
    const email = text(ctx.body.email, 'email', { required: true, max: 120 });
    const message = text(ctx.body.message, 'message', { max: 200 });
    const other = st().accountByEmail(email);
    if (!other) throw new ApiError('not_found', '该邮箱未注册', 404);
    if (other.id === me.id) throw fail.badRequest('不能添加自己为联系人');
    if (st().areContacts(me.id, other.id)) throw new ApiError('already_contact', '对方已经是你的联系人', 409);
    const pending = [...st().contactRequests.values()].find((r) => r.status === 'pending'
      && r.from_account_id === me.id && r.to_account_id === other.id);
    if (pending) {
      pending.request_msg = message || pending.request_msg;
      pending.created_at = st().now();
    } else {
      const r = {
        id: st().nextId('creq'), from_account_id: me.id, to_account_id: other.id, request_msg: message,
        status: 'pending', created_at: st().now(),
      };
      st().contactRequests.set(r.id, r);
    }
    events.contactChanged(svc, [other.id]);
    return null;
  });

  const incomingRequest = (ctx) => {
    const r = st().contactRequests.get(ctx.params.id);
    if (!r || r.to_account_id !== ctx.auth.account.id) throw fail.notFound('申请不存在');
    if (r.status !== 'pending') throw new ApiError('request_decided', '申请已处理', 409);
    return r;
  };

  router.post('/contacts/requests/:id/accept', (ctx) => {
    const r = incomingRequest(ctx);
    r.status = 'accepted';
    const now = st().now();
    for (const [a, b] of [[r.to_account_id, r.from_account_id], [r.from_account_id, r.to_account_id]]) {
      if (!st().contactOf(a, b)) st().contacts.push({ id: st().nextId('ct'), owner_id: a, account_id: b, remark: '', created_at: now });
    }
    events.contactChanged(svc, [r.from_account_id, r.to_account_id]);
    return null;
  });

  router.post('/contacts/requests/:id/reject', (ctx) => {
    const r = incomingRequest(ctx);
    r.status = 'rejected';
    events.contactChanged(svc, [r.from_account_id, r.to_account_id]);
    return null;
  });

  router.post('/contacts/lookup', (ctx) => {
    const me = ctx.auth.account.id;
    const email = text(ctx.body.email, 'email', { required: true, max: 120 });
    const other = st().accountByEmail(email);
    if (!other) return { exists: false, relation: 'none', email };
    let relation = 'none';
    const reqs = [...st().contactRequests.values()];
    if (other.id === me) relation = 'self';
    else if (st().areContacts(me, other.id)) relation = 'friend';
    else if (reqs.some((r) => r.status === 'pending' && r.from_account_id === me && r.to_account_id === other.id)) relation = 'pending_out';
    else if (reqs.some((r) => r.status === 'pending' && r.from_account_id === other.id && r.to_account_id === me)) relation = 'pending_in';
    else if (reqs.some((r) => r.status === 'rejected' && r.from_account_id === me && r.to_account_id === other.id)) relation = 'rejected';
    return { exists: true, relation, email: other.email, name: other.name, avatar: other.avatar, account_id: other.id };
  });

  const ownContact = (ctx) => {
    const c = st().contacts.find((x) => x.id === ctx.params.id && x.owner_id === ctx.auth.account.id);
    if (!c) throw fail.notFound('联系人不存在');
    return c;
  };

  router.post('/contacts/:id/remark', (ctx) => {
    const c = ownContact(ctx);
    c.remark = text(ctx.body.remark, 'remark', { max: 64 });
    return contactView(st(), c);
  });

  // Deleting removes the contact on both sides.
  router.post('/contacts/:id/delete', (ctx) => {
    const c = ownContact(ctx);
    st().contacts = st().contacts.filter((x) => !((x.owner_id === c.owner_id && x.account_id === c.account_id)
      || (x.owner_id === c.account_id && x.account_id === c.owner_id)));
    events.contactChanged(svc, [c.owner_id, c.account_id]);
    return null;
  });
}

module.exports = { register };
