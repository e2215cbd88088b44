'use strict';
// The service's data, kept in memory. Ids are stable for a given seed so that
// tests can name seeded records; times are seconds since the Unix epoch, as
// the hosted service sends them.

const nowSecs = () => Math.floor(Date.now() / 1000);

class State {
  constructor(origin) {
    this.origin = origin;
    this.clear();
  }

  clear() {
    this.counters = new Map();
    this.accounts = new Map();       // id -> {id, email, name, avatar, password_hash, created_at}
    this.sessions = new Map();       // sid -> {sid, account_id, kind, device_id, client_type, share_id, ended}
    this.agents = new Map();         // id -> agent
    this.conversations = new Map();  // id -> conversation
    this.convMessages = new Map();   // conversation id -> [message], ascending seq
    this.convSeq = 0;                // one sequence over all conversation messages (the sync feed's cursor)
    this.rooms = new Map();          // id -> room (members, agents, messages inside)
    this.approvals = new Map();
    this.contacts = [];              // one entry per side: {id, owner_id, account_id, remark, created_at}
    this.contactRequests = new Map();
    this.shares = new Map();
    this.files = new Map();          // id -> stored file (see files.js)
    this.registerCodes = new Map();  // email -> {code, expires_at}
  }

  nextId(prefix) {
    const n = (this.counters.get(prefix) || 0) + 1;
    this.counters.set(prefix, n);
    return `${prefix}_${n}`;
  }

  now() { return nowSecs(); }

  // ---- accounts -----------------------------------------------------------
  accountByEmail(email) {
    const key = String(email || '').trim().toLowerCase();
    for (const a of this.accounts.values()) if (a.email.toLowerCase() === key) return a;
    return null;
  }

  // ---- contacts -----------------------------------------------------------
  contactOf(ownerId, accountId) {
    return this.contacts.find((c) => c.owner_id === ownerId && c.account_id === accountId) || null;
  }

  areContacts(a, b) { return !!this.contactOf(a, b); }

  // ---- conversations ------------------------------------------------------
  // Finds a conversation by its id or its thread id.
  findConversation(agentId, idOrThread) {
    const direct = this.conversations.get(idOrThread);
    if (direct && direct.agent_id === agentId) return direct;
    for (const c of this.conversations.values()) {
      if (c.agent_id === agentId && c.thread_id === idOrThread) return c;
    }
    return null;
  }

  convMessageById(convId, id) {
    return (this.convMessages.get(convId) || []).find((m) => m.id === id) || null;
  }

  // Appends a message to a conversation, giving it the next feed sequence.
  addConvMessage(conv, fields) {
    const list = this.convMessages.get(conv.id) || [];
    this.convMessages.set(conv.id, list);
    const msg = {
      id: fields.id || this.nextId('msg'),
      conversation_id: conv.id,
      account_id: conv.account_id,
      agent_id: conv.agent_id,
      thread_id: conv.thread_id,
      message_role: fields.message_role || 'user',
      message_content: fields.message_content || '',
      message_type: fields.message_type || 'text',
      message_info: fields.message_info || {},
      seq: ++this.convSeq,
      created_at: fields.created_at || nowSecs(),
    };
    list.push(msg);
    conv.message_count = list.length;
    conv.last_message_preview = previewText(msg.message_content, msg.message_info);
    conv.last_message_at = msg.created_at;
    if (msg.message_role === 'assistant') conv.unread_count += 1;
    return msg;
  }

  // ---- rooms --------------------------------------------------------------
  member(room, accountId) {
    return room.members.find((m) => m.account_id === accountId) || null;
  }

  addRoomMessage(room, fields) {
    const msg = {
      id: fields.id || this.nextId('rmsg'),
      room_id: room.id,
      seq: ++room.seq,
      sender_type: fields.sender_type ?? 0,
      sender_account_id: fields.sender_account_id ?? null,
      sender_agent_id: fields.sender_agent_id ?? null,
      sender_name: fields.sender_name || '',
      sender_avatar: fields.sender_avatar || '',
      kind: fields.kind || 'text',
      content: fields.content || '',
      status: 1,
      created_at: fields.created_at || nowSecs(),
      files: fields.files || [],
      extra: fields.extra || {},
    };
    room.messages.push(msg);
    if (msg.sender_account_id) {
      const m = this.member(room, msg.sender_account_id);
      if (m) m.last_read_seq = msg.seq;
    }
    return msg;
  }

  roomUnread(room, accountId) {
    const m = this.member(room, accountId);
    if (!m) return 0;
    return room.messages.filter((x) => x.seq > m.last_read_seq && x.status === 1
      && x.sender_account_id !== accountId).length;
  }

  // ---- approvals ----------------------------------------------------------
  // Pending approvals whose time ran out become expired when looked at.
  expireApprovals() {
    const now = nowSecs();
    for (const a of this.approvals.values()) {
      if (a.status === 'pending' && a.expires_at <= now) a.status = 'expired';
    }
  }

  badges(accountId) {
    this.expireApprovals();
    let unread = 0;
    for (const c of this.conversations.values()) {
      if (c.account_id === accountId && !c.share_id && !c.conversation_info.muted) unread += c.unread_count;
    }
    for (const r of this.rooms.values()) unread += this.roomUnread(r, accountId);
    const pending = [...this.approvals.values()].filter((a) => a.account_id === accountId && a.status === 'pending').length;
    const requests = [...this.contactRequests.values()].filter((r) => r.to_account_id === accountId && r.status === 'pending').length;
    return { unread_message: unread, pending_approval: pending, contact_request: requests };
  }
}

// Sidebar preview of a message: its text on one line, or a placeholder for
// attachments only.
function previewText(content, info) {
  const text = String(content || '').replace(/\s+/g, ' ').trim();
  if (text) return text.slice(0, 60);
  const files = info && Array.isArray(info.files) ? info.files : [];
  if (files.length) return files.some((f) => f.is_image) ? '[图片]' : '[文件]';
  return '';
}

module.exports = { State, nowSecs, previewText };
