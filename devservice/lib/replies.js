'use strict';
// The agents' side: a message sent to an agent is answered with a reply
// streamed in pieces (reply envelopes) that ends with a frame whose data has
// done: true; the finished reply is then stored as a message. In rooms the
// agents that are asked answer with a room message.

const events = require('./events');
const { nowSecs } = require('./state');

const APPROVAL_WORDS = /审批|approval|approve/i;

class Replies {
  constructor(svc) {
    this.svc = svc;
    this.jobs = new Map(); // conversation id -> running reply
    this.timers = new Set();
    this.frameSeq = 0;
  }

  later(ms, fn) {
    const t = setTimeout(() => { this.timers.delete(t); fn(); }, ms);
    this.timers.add(t);
    return t;
  }

  cancelAll() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.jobs.clear();
  }

  // Publishes one reply envelope for a conversation.
  replyFrame(job, data) {
    const { conv, agent } = job;
    this.svc.hub.publish({ accountId: conv.account_id, shareId: conv.share_id }, {
      seq: ++this.frameSeq,
      title: agent.name,
      data: {
        type: 'reply', account_id: conv.account_id, thread_id: conv.thread_id, bot_id: agent.bot_id,
        title: agent.name, avatar: agent.avatar, conversation_id: conv.id, agent_id: agent.id, data,
      },
    });
  }

  // Starts the agent's answer to `userMsg`. A running answer in the same
  // conversation is finished first.
  start(conv, userMsg) {
    const { state, config } = this.svc;
    const agent = state.agents.get(conv.agent_id);
    if (!agent) return null;
    this.stop(conv);
    const text = composeReply(agent, userMsg);
    const id = state.nextId('msg');
    const steps = replySteps(id, userMsg);
    const job = {
      conv, agent, id, pieces: [...steps.map((step) => ({ step })), ...splitPieces(text, 8).map((t) => ({ text: t }))],
      steps, sent: '', text, done: false, approval: null,
    };
    this.jobs.set(conv.id, job);
    if (APPROVAL_WORDS.test(userMsg.message_content)) job.approval = this.askApproval(conv, agent);
    this.later(config.reply_delay_ms, () => {
      if (job.done) return;
      const data = { status: 'thinking', message_id: job.id, done: false, agent_id: agent.id };
      if (job.approval) {
        data.approval = {
          approval_id: job.approval.id, expires_in_ms: (job.approval.expires_at - nowSecs()) * 1000,
          title: job.approval.action, options: [{ name: '批准', option_id: 'approve' }, { name: '拒绝', option_id: 'reject' }],
        };
      }
      this.replyFrame(job, data);
      this.next(job);
    });
    return job;
  }

  next(job) {
    if (job.done) return;
    const piece = job.pieces.shift();
    if (piece === undefined) { this.finish(job, false); return; }
    this.later(this.svc.config.reply_piece_ms, () => {
      if (job.done) return;
      if (piece.step) {
        // an execution step arrives as a progress frame without text
        this.replyFrame(job, { status: 'thinking', message_id: job.id, done: false, agent_id: job.agent.id, tool_events: [piece.step] });
      } else {
        job.sent += piece.text;
        this.replyFrame(job, { text: piece.text, message_id: job.id, done: false, agent_id: job.agent.id });
      }
      this.next(job);
    });
  }

  // Ends a reply: stores what was said and sends the done frame.
  finish(job, stopped) {
    if (job.done) return;
    job.done = true;
    if (this.jobs.get(job.conv.id) === job) this.jobs.delete(job.conv.id);
    const { state } = this.svc;
    if (!state.conversations.has(job.conv.id)) return;
    const content = stopped ? `${job.sent}${job.sent ? '\n\n' : ''}（已停止）` : job.text;
    const msg = state.addConvMessage(job.conv, {
      id: job.id, message_role: 'assistant', message_content: content, message_info: { tool_events: job.steps },
    });
    job.agent.total_token_count += content.length;
    job.conv.total_token_count += content.length;
    this.replyFrame(job, { text: finalText(job, content), message_id: msg.id, done: true, seq: msg.seq, agent_id: job.agent.id });
  }

  // Stops the running reply of a conversation. Returns whether one ran.
  stop(conv) {
    const job = this.jobs.get(conv.id);
    if (!job) return false;
    this.finish(job, true);
    return true;
  }

  askApproval(conv, agent) {
    const { state } = this.svc;
    const now = nowSecs();
    const a = {
      id: state.nextId('apv'), account_id: conv.account_id, agent_id: agent.id, agent_name: agent.name,
      agent_avatar: agent.avatar, agent_type: agent.agent_type, conversation_id: conv.id, thread_id: conv.thread_id,
      share_id: conv.share_id, action: 'shell', risk_level: 3, payload_preview: 'sudo systemctl restart nginx',
      payload_digest: '', status: 'pending', created_at: now, expires_at: now + 600, decided_at: null,
    };
    state.approvals.set(a.id, a);
    events.approval(this.svc, a, 'approval_new');
    return a;
  }

  // Agents asked in a room answer there after a short wait.
  roomReplies(room, msg, agentIds) {
    for (const agentId of agentIds) {
      this.later(this.svc.config.room_reply_delay_ms, () => {
        const { state } = this.svc;
        if (state.rooms.get(room.id) !== room) return;
        const agent = state.agents.get(agentId);
        if (!agent || !room.agents.some((a) => a.agent_id === agentId)) return;
        const reply = state.addRoomMessage(room, {
          sender_type: 1, sender_agent_id: agent.id, sender_name: agent.name, sender_avatar: agent.avatar,
          content: `收到 ${msg.sender_name || ''} 的消息：${String(msg.content).slice(0, 80)}\n\nNoted.`,
          extra: { agent_name: agent.name, agent_type: agent.agent_type, reply_to: msg.id },
        });
        events.roomMessage(this.svc, room, reply);
      });
    }
  }
}

function composeReply(agent, userMsg) {
  const said = String(userMsg.message_content || '').trim();
  const files = (userMsg.message_info && userMsg.message_info.files) || [];
  const lines = [`收到：${said || '（附件）'}`];
  if (files.length) lines.push(`共收到 ${files.length} 个附件：${files.map((f) => f.name || '文件').join('、')}。`);
  lines.push(`I am ${agent.name}. Your message had ${[...said].length} characters.`);
  if (/code|代码|```/i.test(said)) lines.push('```js\nconsole.log("hello from the agent");\n```');
  return lines.join('\n\n');
}

// The execution steps an agent reports while it works on a message: a
// thought, then a tool call with its result.
function replySteps(id, userMsg) {
  const said = String(userMsg.message_content || '').trim();
  return [
    { id: `${id}-s1`, event: 'agent_thought', thought: `理解问题：${[...said].slice(0, 40).join('') || '（附件）'}`, latency: 0.2 },
    {
      id: `${id}-s2`, event: 'agent_action', tool: 'web_search', thought: '',
      observation: JSON.stringify({ stdout: `找到 3 条相关结果 / 3 results for "${[...said].slice(0, 20).join('')}"` }), latency: 0.4,
    },
  ];
}

// The text of a reply's final frame. The owner's streams get the whole reply
// (the page fills a reply that got no pieces from it); the shared-agent page
// appends the final frame's text, so a share stream gets only what its pieces
// did not carry yet (empty when they carried it all).
function finalText(job, content) {
  if (!job.conv.share_id) return content;
  return content.startsWith(job.sent) ? content.slice(job.sent.length) : content;
}

// Cuts text into pieces of n characters (code points, never halves of one).
function splitPieces(text, n) {
  const chars = [...text];
  const out = [];
  for (let i = 0; i < chars.length; i += n) out.push(chars.slice(i, i + n).join(''));
  return out;
}

module.exports = { Replies, splitPieces, composeReply, finalText };
