'use strict';
// The control path for tests, outside "/api": push frames, drop streams,
// script answers, reset the data, read the request log, and a few helpers.
// Answers are plain JSON (no envelope); failures are {error} with status 400/404.

const { sendJson, parseBody } = require('./http');
const { issueToken } = require('./auth');
const { kickSession } = require('./api/auth');
const { accountView, approvalView, shareView } = require('./views');
const events = require('./events');
const { postRoomMessage } = require('./api/rooms');
const { fill } = require('./fill');

class ControlError extends Error {
  constructor(message, status = 400) { super(message); this.status = status; }
}

// Resolves {account_id} or {email} to an account id (or undefined when neither).
function accountTarget(svc, body) {
  if (body.account_id) {
    if (!svc.state.accounts.has(body.account_id)) throw new ControlError('unknown account_id');
    return body.account_id;
  }
  if (body.email) {
    const a = svc.state.accountByEmail(body.email);
    if (!a) throw new ControlError('unknown email');
    return a.id;
  }
  return undefined;
}

const routes = {
  'GET /state': (svc) => {
    const st = svc.state;
    const pick = (map, f) => [...map.values()].map(f);
    return {
      origin: svc.origin,
      api: `${svc.origin}/api`,
      demo: { ...svc.demo, account_id: st.accountByEmail(svc.demo.email).id },
      accounts: pick(st.accounts, accountView),
      agents: pick(st.agents, (a) => ({ id: a.id, name: a.name, owner_account_id: a.owner_account_id })),
      conversations: pick(st.conversations, (c) => ({ id: c.id, agent_id: c.agent_id, thread_id: c.thread_id, title: c.title, account_id: c.account_id, share_id: c.share_id })),
      rooms: pick(st.rooms, (r) => ({ id: r.id, type: r.type, title: r.title, seq: r.seq })),
      shares: pick(st.shares, (s) => ({ id: s.id, agent_id: s.agent_id, has_password: !!s.password_hash, status: s.status })),
      files: pick(st.files, (f) => ({ id: f.id, name: f.name, size: f.size, url: f.url, etag: f.etag })),
      register_codes: Object.fromEntries([...st.registerCodes].map(([k, v]) => [k, v.code])),
      streams: svc.hub.list(),
      scripts: svc.faults.list(),
      config: { ...svc.config },
      feed_seq: st.convSeq,
    };
  },

  'POST /reset': (svc) => { svc.reset(); return { ok: true }; },

  'POST /config': (svc, body) => {
    for (const [k, v] of Object.entries(body)) {
      if (!(k in svc.config)) throw new ControlError(`unknown setting ${k}`);
      if (typeof v !== typeof svc.config[k]) throw new ControlError(`setting ${k} must be a ${typeof svc.config[k]}`);
      svc.config[k] = v;
    }
    return { config: { ...svc.config } };
  },

  // body: {frame: object} or {raw: "data: ...\n\n"}; target: account_id |
  // email | share_id, or all streams when none is given.
  'POST /push': (svc, body) => {
    const frame = body.raw !== undefined ? String(body.raw) : body.frame;
    if (frame === undefined || frame === null) throw new ControlError('push needs frame or raw');
    const accountId = accountTarget(svc, body);
    const target = accountId || body.share_id
      ? { accountId, shareId: body.share_id !== undefined ? body.share_id : null }
      : { all: true };
    return { delivered: svc.hub.publish(target, frame) };
  },

  'POST /drop-streams': (svc, body) => {
    const accountId = accountTarget(svc, body);
    const target = accountId || body.share_id ? { accountId, shareId: body.share_id } : { all: true };
    return { dropped: svc.hub.drop(target, body.mode === 'destroy' ? 'destroy' : 'end') };
  },

  'GET /streams': (svc) => ({ streams: svc.hub.list() }),

  // body: one rule, or {rules: [rule, ...]} (see faults.js).
  'POST /script': (svc, body) => {
    const rules = Array.isArray(body.rules) ? body.rules : [body];
    try {
      for (const r of rules) svc.faults.add(r);
    } catch (err) {
      throw new ControlError(err.message);
    }
    return { scripts: svc.faults.list() };
  },
  'GET /script': (svc) => ({ scripts: svc.faults.list() }),
  'DELETE /script': (svc) => { svc.faults.clear(); return { scripts: [] }; },

  'GET /log': (svc, body, url) => {
    const q = url.searchParams;
    return {
      requests: svc.log.query({
        since: Number(q.get('since')) || 0, path: q.get('path') || undefined, method: q.get('method') || undefined,
      }),
    };
  },
  'DELETE /log': (svc) => { svc.log.clear(); return { ok: true }; },

  // Issues a token for an account without its password.
  'POST /token': (svc, body) => {
    const accountId = accountTarget(svc, body);
    if (!accountId) throw new ControlError('token needs account_id or email');
    const { token, session } = issueToken(svc, accountId, { kind: 'user', device_id: String(body.device_id || ''), client_type: 'desktop' });
    return { access_token: token, session_id: session.sid, account_id: accountId };
  },

  // Ends an account's sessions as if it signed in elsewhere.
  'POST /kick': (svc, body) => {
    const accountId = accountTarget(svc, body);
    if (!accountId) throw new ControlError('kick needs account_id or email');
    let n = 0;
    for (const s of svc.state.sessions.values()) {
      if (s.account_id === accountId && s.kind === 'user' && !s.ended) { kickSession(svc, s); n += 1; }
    }
    return { kicked: n };
  },

  // Creates a pending approval and pushes its "approval_new" frame.
  'POST /approval': (svc, body) => {
    const st = svc.state;
    const accountId = accountTarget(svc, body) || st.accountByEmail(svc.demo.email).id;
    const agent = body.agent_id ? st.agents.get(body.agent_id)
      : [...st.agents.values()].find((a) => a.owner_account_id === accountId);
    if (!agent) throw new ControlError('no agent for the approval');
    const now = st.now();
    const a = {
      id: st.nextId('apv'), account_id: accountId, agent_id: agent.id, agent_name: agent.name,
      agent_avatar: agent.avatar, agent_type: agent.agent_type, conversation_id: null, thread_id: null, share_id: null,
      action: String(body.action || 'shell'), risk_level: Number(body.risk_level) || 1,
      payload_preview: String(body.payload_preview || 'echo hello'), payload_digest: '', status: 'pending',
      created_at: now, expires_at: now + (Number(body.expires_in_s) || 600), decided_at: null,
    };
    st.approvals.set(a.id, a);
    events.approval(svc, a, 'approval_new');
    return { approval: approvalView(a) };
  },

  // Scale data for benchmarks: `rooms` more group rooms, `agents` more agents
  // of the demo account, and one room with `messages` messages. Answers the ids.
  'POST /bulk': (svc, body) => {
    const st = svc.state;
    const demo = st.accountByEmail(svc.demo.email);
    const lin = st.accountByEmail('lin@brivane.test');
    const count = (k, max) => Math.min(max, Math.max(0, Number.isInteger(body[k]) ? body[k] : 0));
    const now = st.now();
    const roomIds = [];
    const mkRoom = (title, at) => {
      const room = {
        id: st.nextId('room'), type: 1, title, avatar: '', owner_account_id: demo.id, created_at: at, seq: 0, messages: [],
        members: [demo, lin].map((a) => ({ id: st.nextId('rm'), account_id: a.id, nickname: '', last_read_seq: 0, joined_at: at })),
        agents: [],
      };
      st.rooms.set(room.id, room);
      return room;
    };
    for (let i = 0; i < count('rooms', 5000); i++) {
      const room = mkRoom(`批量群 ${i + 1}`, now - i * 60);
      st.addRoomMessage(room, { sender_account_id: lin.id, sender_name: lin.name, content: `第 ${i + 1} 个群的消息`, created_at: now - i * 60 });
      roomIds.push(room.id);
    }
    for (let i = 0; i < count('agents', 2000); i++) {
      const ag = {
        id: st.nextId('agt'), owner_account_id: demo.id, name: `批量智能体 ${i + 1}`, avatar: '', agent_type: 'HERMES',
        bot_id: `bot-bulk-${i}`, gateway_key: '', status: i % 2, agent_info: {}, total_token_count: 0, last_seen_at: now, created_at: now,
      };
      st.agents.set(ag.id, ag);
    }
    let bigRoom = null;
    const n = count('messages', 100000);
    if (n) {
      const room = mkRoom('大量消息群', now);
      for (let i = 0; i < n; i++) {
        const who = i % 2 ? lin : demo;
        st.addRoomMessage(room, { sender_account_id: who.id, sender_name: who.name, content: `消息 ${i + 1}：进度同步`, created_at: now - (n - i) * 30 });
      }
      bigRoom = room.id;
    }
    return { rooms: roomIds.length, big_room: bigRoom };
  },

  // Replaces the demo account's lists with `count` items each, named from
  // `names` in turn (layout checks with none, one and many items; see fill.js).
  'POST /fill': (svc, body) => {
    try {
      return fill(svc.state, svc.demo.email, body);
    } catch (err) {
      throw new ControlError(err.message);
    }
  },

  // Posts into a room as one of its members (a second person typing), through
  // the same path as the API: frames, unread counts and agent replies follow.
  // Fields: email | account_id, room_id, content, kind, files, extra, target_agent_ids.
  'POST /room-message': (svc, body) => {
    const accountId = accountTarget(svc, body);
    if (!accountId) throw new ControlError('room-message needs account_id or email');
    const room = svc.state.rooms.get(String(body.room_id || ''));
    if (!room) throw new ControlError('unknown room_id', 404);
    if (!svc.state.member(room, accountId)) throw new ControlError('not a member of the room');
    try {
      return { message: postRoomMessage(svc, room, svc.state.accounts.get(accountId), body) };
    } catch (err) {
      throw new ControlError(err.message);
    }
  },

  // Decides a pending approval as if the user did it elsewhere ("approval_decided").
  'POST /approval/decide': (svc, body) => {
    const a = svc.state.approvals.get(String(body.id || ''));
    if (!a) throw new ControlError('unknown approval', 404);
    const status = body.status === undefined ? 'approved' : String(body.status);
    if (!['approved', 'rejected', 'expired'].includes(status)) throw new ControlError('status must be approved, rejected or expired');
    if (a.status !== 'pending') throw new ControlError(`approval is ${a.status}`);
    a.status = status;
    if (status === 'expired') a.expires_at = svc.state.now();
    else a.decided_at = svc.state.now();
    events.approval(svc, a, 'approval_decided');
    return { approval: approvalView(a) };
  },

  // A contact request from one person (created when the address is new) to
  // another (default: the demo account), with the "contact_changed" frame the recipient's streams get.
  'POST /contact-request': (svc, body) => {
    const st = svc.state;
    const email = String(body.from_email || '').trim();
    if (!email) throw new ControlError('contact-request needs from_email');
    let from = st.accountByEmail(email);
    if (!from) {
      // A new person, signed up with the demo password.
      const demo = st.accountByEmail(svc.demo.email);
      from = {
        id: st.nextId('acc'), email, name: String(body.from_name || email.split('@')[0]), avatar: '',
        password_hash: demo.password_hash, created_at: st.now(),
      };
      st.accounts.set(from.id, from);
    }
    const to = st.accountByEmail(body.to_email || svc.demo.email);
    if (!to) throw new ControlError('unknown to_email');
    if (from.id === to.id || st.areContacts(from.id, to.id)) throw new ControlError('already contacts');
    for (const r of st.contactRequests.values()) {
      if (r.status === 'pending' && r.from_account_id === from.id && r.to_account_id === to.id) r.status = 'replaced';
    }
    const r = {
      id: st.nextId('creq'), from_account_id: from.id, to_account_id: to.id,
      request_msg: String(body.message || ''), status: 'pending', created_at: st.now(),
    };
    st.contactRequests.set(r.id, r);
    events.contactChanged(svc, [to.id]);
    return { request: { id: r.id, from_account_id: from.id, to_account_id: to.id } };
  },

  // An agent's runtime connects (status 1) or goes away (0), as after pairing.
  'POST /agent': (svc, body) => {
    const ag = svc.state.agents.get(String(body.agent_id || ''));
    if (!ag) throw new ControlError('unknown agent', 404);
    if (body.status !== 0 && body.status !== 1) throw new ControlError('status must be 0 or 1');
    ag.status = body.status;
    if (body.status === 1) ag.last_seen_at = svc.state.now();
    return { agent: { id: ag.id, status: ag.status, last_seen_at: ag.last_seen_at } };
  },

  // Changes a share so that its description reports an expiry reason:
  // status (0 = closed), access_num / accessed_num (exhausted), expires_at
  // (seconds; in the past = expired).
  'POST /share': (svc, body) => {
    const s = svc.state.shares.get(String(body.share_id || ''));
    if (!s) throw new ControlError('unknown share', 404);
    for (const k of ['status', 'access_num', 'accessed_num', 'expires_at']) {
      if (body[k] === undefined) continue;
      if (!Number.isInteger(body[k])) throw new ControlError(`${k} must be an integer`);
      s[k] = body[k];
    }
    if (s.status !== 1) svc.hub.drop({ shareId: s.id });
    return { share: shareView(svc.state, s), expires_at: s.expires_at || 0 };
  },

  // Publishes another release. Fields: version, notes, pub_date,
  // package_base64 | package_path, package_name, signature, platforms, status.
  'POST /release': (svc, body) => {
    const fields = { ...body };
    if (body.package_base64 !== undefined) fields.package = Buffer.from(String(body.package_base64), 'base64');
    try {
      svc.release.set(fields);
    } catch (err) {
      throw new ControlError(`release: ${err.message}`);
    }
    return { manifest: svc.release.manifest(), public_key: svc.release.publicKey() };
  },
  'GET /release': (svc) => ({ manifest: svc.release.manifest(), public_key: svc.release.publicKey() }),
};

async function handle(svc, req, res, url) {
  const sub = url.pathname.slice('/__control'.length) || '/';
  const fn = routes[`${req.method} ${sub}`];
  if (!fn) { sendJson(res, 404, { error: `no control route ${req.method} ${sub}` }); return; }
  try {
    let body = {};
    if (req.rawBody && req.rawBody.length) {
      const parsed = parseBody(req.rawBody, 'application/json');
      body = parsed.json && typeof parsed.json === 'object' ? parsed.json : {};
    }
    sendJson(res, 200, await fn(svc, body, url));
  } catch (err) {
    sendJson(res, err.status || 400, { error: err.message });
  }
}

module.exports = { handle };
