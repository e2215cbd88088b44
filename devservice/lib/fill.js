'use strict';
// Replaces the demo account's lists with `count` items each, named from
// `names` in turn, so layout checks can walk every list empty, with one item
// and with more than a window holds: agents (each with one conversation, the
// first holding `count` messages with file rows), group rooms (the first with
// `count` more members posting `count` messages, the newest half unread, and
// file rows), one-to-one rooms with contacts, incoming contact requests, and
// pending and decided approvals. Other accounts' records stay; the demo
// account's shares go with its agents.

const { putFile } = require('./files');

const MAX = 100;

function fill(state, demoEmail, body) {
  const count = Math.min(MAX, Math.max(0, Number.isInteger(body.count) ? body.count : 0));
  const names = (Array.isArray(body.names) ? body.names : []).map((n) => String(n)).filter(Boolean);
  if (count && !names.length) throw new Error('fill needs names when count is above 0');
  const nameOf = (i) => names[i % names.length];
  const demo = state.accountByEmail(demoEmail);
  const now = state.now();

  clearDemoLists(state, demo.id);

  // People: contacts (one-to-one rooms, members of the first group) and
  // senders of contact requests.
  const person = (tag, i) => {
    const a = {
      id: state.nextId('acc'), email: `${tag}${state.counters.get('acc') + 1}@fill.brivane.test`, name: nameOf(i),
      avatar: '', password_hash: demo.password_hash, created_at: now - 86400,
    };
    state.accounts.set(a.id, a);
    return a;
  };
  const contacts = [];
  for (let i = 0; i < count; i++) {
    const p = person('contact', i);
    contacts.push(p);
    state.contacts.push({ id: state.nextId('ct'), owner_id: demo.id, account_id: p.id, remark: '', created_at: now - 86400 });
    state.contacts.push({ id: state.nextId('ct'), owner_id: p.id, account_id: demo.id, remark: '', created_at: now - 86400 });
  }
  for (let i = 0; i < count; i++) {
    const p = person('asker', i);
    const r = { id: state.nextId('creq'), from_account_id: p.id, to_account_id: demo.id, request_msg: nameOf(i), status: 'pending', created_at: now - 60 * (i + 1) };
    state.contactRequests.set(r.id, r);
  }

  const fileRef = (i) => {
    const f = putFile(state, { name: `${nameOf(i)}.pdf`, mime: 'application/pdf', data: Buffer.from(`%PDF-1.4\n% ${i}\n`) });
    return { url: f.url, name: f.name, size: f.size, mime: f.mime, is_image: false, media_kind: 'file' };
  };

  // Agents, each with a conversation; the first conversation holds the messages.
  const agents = [];
  for (let i = 0; i < count; i++) {
    const ag = {
      id: state.nextId('agt'), owner_account_id: demo.id, name: nameOf(i), avatar: '', agent_type: 'HERMES',
      bot_id: `bot-fill-${state.counters.get('agt')}`, gateway_key: `gk-fill-${state.counters.get('agt')}`, status: 1,
      agent_info: { description: nameOf(i + 1) }, total_token_count: 0, last_seen_at: now - 60, created_at: now - 86400,
    };
    state.agents.set(ag.id, ag);
    agents.push(ag);
    const conv = {
      id: state.nextId('cnv'), agent_id: ag.id, account_id: demo.id, thread_id: `td-fill-${state.counters.get('cnv')}`,
      title: nameOf(i), pinned: 0, conversation_info: { muted: false }, unread_count: 0, last_read_seq: 0,
      last_message_preview: '', last_message_at: 0, message_count: 0, total_token_count: 0, created_at: now - 86400, share_id: null,
    };
    state.conversations.set(conv.id, conv);
    if (i === 0) {
      for (let k = 0; k < count; k++) {
        const mine = k % 2 === 1;
        state.addConvMessage(conv, {
          message_role: mine ? 'user' : 'assistant', message_content: nameOf(k), created_at: now - 3600 + k * 60,
          message_info: mine ? {} : { files: [fileRef(k)] },
        });
      }
      conv.unread_count = 0;
    }
  }

  // Group rooms; the first one holds the members and the messages.
  for (let i = 0; i < count; i++) {
    const room = {
      id: state.nextId('room'), type: 1, title: nameOf(i), avatar: '', owner_account_id: demo.id, created_at: now - 86400,
      seq: 0, messages: [], agents: [],
      members: [demo, ...(i === 0 ? contacts : [])].map((a) => ({ id: state.nextId('rm'), account_id: a.id, nickname: '', last_read_seq: 0, joined_at: now - 86400 })),
    };
    state.rooms.set(room.id, room);
    if (i !== 0) continue;
    contacts.forEach((who, k) => {
      state.addRoomMessage(room, k % 3 === 2
        ? { sender_account_id: who.id, sender_name: who.name, kind: 'file', content: fileRef(k).url, extra: { name: `${nameOf(k)}.pdf`, size: 16 }, created_at: now - 1800 + k * 30 }
        : { sender_account_id: who.id, sender_name: who.name, content: nameOf(k + 1), created_at: now - 1800 + k * 30 });
    });
    // The newer half is unread.
    state.member(room, demo.id).last_read_seq = Math.floor(room.seq / 2);
  }

  // One-to-one rooms with each contact.
  contacts.forEach((who, k) => {
    const room = {
      id: state.nextId('room'), type: 0, title: '', avatar: '', owner_account_id: demo.id, created_at: now - 86400,
      seq: 0, messages: [], agents: [],
      members: [demo, who].map((a) => ({ id: state.nextId('rm'), account_id: a.id, nickname: '', last_read_seq: 0, joined_at: now - 86400 })),
    };
    state.rooms.set(room.id, room);
    state.addRoomMessage(room, { sender_account_id: who.id, sender_name: who.name, content: nameOf(k + 1), created_at: now - 600 + k });
  });

  // Approvals: `count` pending, `count` decided.
  for (let i = 0; i < 2 * count; i++) {
    const ag = agents[i % count];
    const pending = i < count;
    const a = {
      id: state.nextId('apv'), account_id: demo.id, agent_id: ag.id, agent_name: ag.name, agent_avatar: '', agent_type: ag.agent_type,
      conversation_id: null, thread_id: null, share_id: null, action: 'shell', risk_level: 1 + (i % 3),
      payload_preview: `echo ${nameOf(i)}`, payload_digest: 'sha256:fill', status: pending ? 'pending' : ['approved', 'rejected', 'expired'][i % 3],
      created_at: now - 60 * (i + 1), expires_at: pending ? now + 3600 : now - 30 * (i + 1), decided_at: pending ? null : now - 30 * (i + 1),
    };
    state.approvals.set(a.id, a);
  }

  return { count, agents: agents.map((a) => a.id), rooms: [...state.rooms.values()].filter((r) => state.member(r, demo.id)).map((r) => r.id) };
}

// Removes the demo account's agents (with their conversations, messages and
// shares), rooms, contacts, contact requests and approvals.
function clearDemoLists(state, demoId) {
  const agentIds = new Set([...state.agents.values()].filter((a) => a.owner_account_id === demoId).map((a) => a.id));
  for (const id of agentIds) state.agents.delete(id);
  for (const c of [...state.conversations.values()]) {
    if (c.account_id === demoId || agentIds.has(c.agent_id)) {
      state.conversations.delete(c.id);
      state.convMessages.delete(c.id);
    }
  }
  for (const s of [...state.shares.values()]) if (agentIds.has(s.agent_id)) state.shares.delete(s.id);
  for (const r of [...state.rooms.values()]) if (state.member(r, demoId)) state.rooms.delete(r.id);
  state.contacts = state.contacts.filter((c) => c.owner_id !== demoId && c.account_id !== demoId);
  for (const r of [...state.contactRequests.values()]) {
    if (r.to_account_id === demoId || r.from_account_id === demoId) state.contactRequests.delete(r.id);
  }
  for (const a of [...state.approvals.values()]) if (a.account_id === demoId) state.approvals.delete(a.id);
}

module.exports = { fill };
