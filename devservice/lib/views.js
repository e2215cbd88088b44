'use strict';
// The records as the API sends them. Internal fields (password hashes,
// share passwords, owner bookkeeping) never leave through here.

function accountView(a) {
  return { id: a.id, name: a.name, email: a.email, avatar: a.avatar, created_at: a.created_at };
}

function agentView(state, ag) {
  let count = 0;
  for (const c of state.conversations.values()) if (c.agent_id === ag.id && !c.share_id) count += 1;
  return {
    id: ag.id,
    name: ag.name,
    avatar: ag.avatar,
    agent_type: ag.agent_type,
    bot_id: ag.bot_id,
    gateway_key: ag.gateway_key,
    status: ag.status,
    agent_info: { ...ag.agent_info },
    conversation_count: count,
    total_token_count: ag.total_token_count,
    last_seen_at: ag.last_seen_at,
    created_at: ag.created_at,
    owner_account_id: ag.owner_account_id,
  };
}

function conversationView(c) {
  return {
    id: c.id,
    thread_id: c.thread_id,
    agent_id: c.agent_id,
    title: c.title,
    pinned: c.pinned,
    conversation_info: { ...c.conversation_info },
    unread_count: c.unread_count,
    last_read_seq: c.last_read_seq,
    last_message_preview: c.last_message_preview,
    last_message_at: c.last_message_at,
    message_count: c.message_count,
    total_token_count: c.total_token_count,
    created_at: c.created_at,
  };
}

function convMessageView(m) {
  return {
    id: m.id,
    message_id: m.id,
    conversation_id: m.conversation_id,
    account_id: m.account_id,
    agent_id: m.agent_id,
    thread_id: m.thread_id,
    message_role: m.message_role,
    message_content: m.message_content,
    message_type: m.message_type,
    message_info: JSON.parse(JSON.stringify(m.message_info || {})),
    seq: m.seq,
    created_at: m.created_at,
  };
}

function roomMessageView(m) {
  return JSON.parse(JSON.stringify(m));
}

function roomView(state, room, viewerId) {
  const last = [...room.messages].reverse().find((m) => m.status === 1) || null;
  const me = state.member(room, viewerId);
  const view = {
    id: room.id,
    type: room.type,
    title: room.title,
    avatar: room.avatar,
    member_count: room.members.length,
    owner_account_id: room.owner_account_id,
    unread_count: state.roomUnread(room, viewerId),
    last_message_preview: last ? roomPreview(last) : '',
    last_message_at: last ? last.created_at : room.created_at,
    last_message_extra: last ? { mention_account_ids: last.extra.mention_account_ids || [], mentions: last.extra.mentions || [] } : {},
    last_read_seq: me ? me.last_read_seq : 0,
    created_at: room.created_at,
    message_count: room.messages.length,
  };
  if (room.type === 0) {
    const peerMember = room.members.find((m) => m.account_id !== viewerId) || room.former_peer;
    const peer = peerMember ? state.accounts.get(peerMember.account_id) : null;
    const contact = peer ? state.contactOf(viewerId, peer.id) : null;
    view.peer_account_id = peer ? peer.id : '';
    view.peer_name = peer ? peer.name : '';
    view.peer_remark = contact ? contact.remark : '';
    view.peer_avatar = peer ? peer.avatar : '';
    view.peer_email = peer ? peer.email : '';
    view.peer_contact_ok = peer ? state.areContacts(peer.id, viewerId) : false;
  }
  return view;
}

function roomPreview(m) {
  if (['file', 'image', 'audio', 'video'].includes(m.kind)) {
    const name = String((m.extra && m.extra.name) || '').trim();
    return (name || m.content || `[${m.kind}]`).slice(0, 60);
  }
  return String(m.content || '').slice(0, 60);
}

function roomMemberView(state, room, member, viewerId) {
  const acc = state.accounts.get(member.account_id) || {};
  const contact = state.contactOf(viewerId, member.account_id);
  return {
    id: member.id,
    account_id: member.account_id,
    name: acc.name || '',
    email: acc.email || '',
    avatar: acc.avatar || '',
    remark: contact ? contact.remark : '',
    nickname: member.nickname,
    role: member.account_id === room.owner_account_id ? 1 : 0,
    last_read_seq: member.last_read_seq,
    joined_at: member.joined_at,
  };
}

function roomAgentView(state, entry) {
  const ag = state.agents.get(entry.agent_id) || {};
  return {
    agent_id: entry.agent_id,
    agent_name: ag.name || '',
    agent_avatar: ag.avatar || '',
    agent_type: ag.agent_type || '',
    nickname: entry.nickname || '',
    owner_account_id: ag.owner_account_id || '',
    auto_reply: entry.auto_reply,
    status: ag.status ?? 0,
  };
}

function approvalView(a) {
  const now = Math.floor(Date.now() / 1000);
  return {
    id: a.id,
    agent_id: a.agent_id,
    agent_name: a.agent_name,
    agent_avatar: a.agent_avatar,
    agent_type: a.agent_type,
    conversation_id: a.conversation_id,
    thread_id: a.thread_id,
    action: a.action,
    risk_level: a.risk_level,
    payload_preview: a.payload_preview,
    payload_digest: a.payload_digest,
    status: a.status,
    remain_seconds: a.status === 'pending' ? Math.max(0, a.expires_at - now) : 0,
    expires_at: a.expires_at,
    created_at: a.created_at,
    decided_at: a.decided_at || null,
  };
}

function contactView(state, c) {
  const acc = state.accounts.get(c.account_id) || {};
  return {
    id: c.id,
    account_id: c.account_id,
    name: acc.name || '',
    remark: c.remark,
    email: acc.email || '',
    avatar: acc.avatar || '',
    created_at: c.created_at,
  };
}

function contactRequestView(state, r, viewerId, otherId) {
  const acc = state.accounts.get(otherId) || {};
  const contact = state.contactOf(viewerId, otherId);
  return {
    id: r.id,
    account_id: otherId,
    name: acc.name || '',
    remark: contact ? contact.remark : '',
    email: acc.email || '',
    avatar: acc.avatar || '',
    request_msg: r.request_msg,
    status: r.status,
    created_at: r.created_at,
  };
}

function shareView(state, s) {
  return {
    id: s.id,
    agent_id: s.agent_id,
    share_url: `${state.origin}/s/${encodeURIComponent(s.id)}`,
    status: s.status,
    access_num: s.access_num,
    accessed_num: s.accessed_num,
    shared_info: s.shared_info,
    has_password: !!s.password_hash,
    created_at: s.created_at,
  };
}

module.exports = {
  accountView, agentView, conversationView, convMessageView, roomView, roomPreview,
  roomMessageView, roomMemberView, roomAgentView, approvalView, contactView,
  contactRequestView, shareView,
};
