'use strict';
// Live frames the service pushes on the event stream. Plain frames carry
// `type` at the top level (room frames also an integer `seq`); agent replies
// travel inside the reply envelope built by replies.js.

const { roomMessageView, roomPreview, approvalView } = require('./views');

function roomMessage(svc, room, msg) {
  const { state, hub } = svc;
  const message = roomMessageView(msg);
  for (const m of room.members) {
    hub.publish({ accountId: m.account_id }, {
      type: 'room_message', room_id: room.id, id: msg.id, seq: msg.seq, message,
    });
    if (m.account_id !== msg.sender_account_id) {
      hub.publish({ accountId: m.account_id }, {
        type: 'room_unread', room_id: room.id, seq: msg.seq,
        data: { unread_count: state.roomUnread(room, m.account_id), preview: roomPreview(msg), last_message_at: msg.created_at },
      });
    }
  }
}

// Tells members that a room's title or picture changed, or that a room they
// do not know yet exists (the page reloads its room list for unknown rooms).
function roomSummary(svc, room, accountIds = room.members.map((m) => m.account_id)) {
  for (const id of accountIds) {
    svc.hub.publish({ accountId: id }, {
      type: 'room_summary_updated', room_id: room.id, id: room.id, title: room.title, avatar: room.avatar,
    });
  }
}

function roomListChanged(svc, room, accountIds) {
  for (const id of accountIds) {
    svc.hub.publish({ accountId: id }, { type: 'room_unread', room_id: room.id, data: { unread_count: svc.state.roomUnread(room, id) } });
  }
}

function approval(svc, a, type) {
  const view = approvalView(a);
  svc.hub.publish({ accountId: a.account_id, shareId: a.share_id }, {
    type, data: { approval_id: a.id, status: a.status, approval: view },
  });
}

function contactChanged(svc, accountIds) {
  for (const id of accountIds) svc.hub.publish({ accountId: id }, { type: 'contact_changed' });
}

module.exports = { roomMessage, roomSummary, roomListChanged, approval, contactChanged };
