'use strict';
// Demo data: one account to sign in with, people around it, agents with
// conversations, rooms, approvals, contacts and shares. Ids are stable.

const { hashPassword } = require('./passwords');
const { putFile, patternBytes, makePng } = require('./files');

const DEMO = { email: 'demo@brivane.test', password: 'brivane2024' };
const PEOPLE = [
  { email: DEMO.email, name: '演示用户' },
  { email: 'lin@brivane.test', name: '林小雨' },
  { email: 'alex@brivane.test', name: 'Alex Chen' },
  { email: 'wang@brivane.test', name: '王强' },
];
const MB = 1024 * 1024;

function seed(state) {
  const now = state.now();
  const hash = hashPassword(DEMO.password); // every demo person shares the demo password
  const acc = PEOPLE.map((p, i) => {
    const a = {
      id: state.nextId('acc'), email: p.email, name: p.name, avatar: '', password_hash: hash,
      created_at: now - 90 * 86400 + i * 3600,
    };
    state.accounts.set(a.id, a);
    return a;
  });
  const [demo, lin, alex, wang] = acc;

  // Attachments of several sizes.
  const avatarPng = putFile(state, { name: 'hermes.png', data: makePng(64, 64, [22, 93, 255], [230, 238, 255]) });
  const chartPng = putFile(state, { name: '销售图表.png', data: makePng(320, 200, [109, 63, 209], [245, 240, 255]) });
  const notes = putFile(state, { name: 'notes.txt', data: Buffer.from('会议纪要 / Meeting notes\n\n1. 发布计划\n2. Release plan\n'.repeat(20)) });
  const report = putFile(state, { name: '季度报告.pdf', mime: 'application/pdf', data: patternBytes(300 * 1024, 'report') });
  const archive = putFile(state, { name: 'dataset.zip', data: patternBytes(2 * MB + 12345, 'dataset') });
  const video = putFile(state, { name: 'demo-recording.mp4', data: patternBytes(25 * MB, 'video') });
  demo.avatar = '';
  const fileRef = (f, isImage) => ({
    url: f.url, name: f.name, size: f.size, mime: f.mime, is_image: !!isImage,
    media_kind: isImage ? 'image' : (f.mime.startsWith('video/') ? 'video' : 'file'),
  });

  // Agents of the demo account.
  const mkAgent = (name, type, status, info) => {
    const ag = {
      id: state.nextId('agt'), owner_account_id: demo.id, name, avatar: '', agent_type: type,
      bot_id: `bot-${state.counters.get('agt')}-demo`, gateway_key: status ? `gk-demo-${state.counters.get('agt')}` : '',
      status, agent_info: info, total_token_count: 0, last_seen_at: now - 120, created_at: now - 30 * 86400,
    };
    state.agents.set(ag.id, ag);
    return ag;
  };
  const hermes = mkAgent('Hermes 助手', 'HERMES', 1, { description: '日常办公助理，中文优先。', plugin_version: '1.4.2' });
  hermes.avatar = avatarPng.url;
  const tessaly = mkAgent('DeepSeek Tessaly', 'DEEPSEEK_TESSALY', 1, { description: 'Coding agent (English).', plugin_version: '0.9.0' });
  const reviewer = mkAgent('Code Reviewer', 'HERMES', 0, { description: '代码审查 / code review' });

  const mkConv = (agent, title, ageDays, extra = {}) => {
    const c = {
      id: state.nextId('cnv'), agent_id: agent.id, account_id: extra.account_id || demo.id,
      thread_id: `td-${1700000000000 + state.counters.get('cnv')}`, title, pinned: extra.pinned || 0,
      conversation_info: { muted: !!extra.muted }, unread_count: 0, last_read_seq: 0,
      last_message_preview: '', last_message_at: 0, message_count: 0, total_token_count: 0,
      created_at: now - ageDays * 86400, share_id: extra.share_id || null,
    };
    state.conversations.set(c.id, c);
    return c;
  };
  const say = (conv, role, text, at, info) => state.addConvMessage(conv, {
    message_role: role, message_content: text, created_at: at, message_info: info,
  });
  const markRead = (conv) => {
    const list = state.convMessages.get(conv.id) || [];
    conv.unread_count = 0;
    conv.last_read_seq = list.length ? list[list.length - 1].seq : 0;
  };

  // Hermes: a Chinese working conversation with attachments and code.
  const weekly = mkConv(hermes, '周报整理', 6, { pinned: 1 });
  let t = now - 6 * 86400;
  say(weekly, 'user', '帮我整理一下本周的工作周报，重点是发布进度。', t += 60);
  say(weekly, 'assistant', '好的，这是本周周报的草稿：\n\n## 本周进展\n- 桌面客户端完成消息缓存\n- 附件下载支持断点续传\n\n## 下周计划\n1. 自动更新\n2. 通知中心', t += 30);
  say(weekly, 'user', '附上销售图表和季度报告，帮我看看。', t += 600, { files: [fileRef(chartPng, true), fileRef(report)] });
  say(weekly, 'assistant', '图表显示第三季度增长 **18%**。报告第 4 页的数据需要核对。', t += 40,
    { tool_events: [
      { id: 'te-1', event: 'agent_action', tool: 'read_file', observation: '{"output":"季度报告.pdf：共 12 页"}', latency: 1.3 },
      { id: 'te-2', event: 'agent_thought', thought: '第 4 页的合计与明细不一致。', latency: 0.6 },
    ] });
  say(weekly, 'user', 'Can you write a script to summarise the CSV?', t += 3600);
  say(weekly, 'assistant', 'Sure. Here is a small Python script:\n\n```python\nimport csv\n\nwith open("sales.csv") as f:\n    rows = list(csv.DictReader(f))\nprint(sum(float(r["amount"]) for r in rows))\n```\n\n运行后会打印总金额。', t += 45);
  say(weekly, 'assistant', '数据集和录屏已经准备好了。', t + 120, { files: [fileRef(archive), fileRef(video), fileRef(notes)] });
  weekly.unread_count = 2;
  weekly.last_read_seq = state.convMessages.get(weekly.id)[4].seq;

  // Hermes: a long conversation for paging.
  const longConv = mkConv(hermes, '长对话（分页测试）', 20);
  t = now - 20 * 86400;
  for (let i = 1; i <= 30; i++) {
    say(longConv, 'user', `第 ${i} 个问题：今天的进度如何？ (question ${i})`, t += 300);
    say(longConv, 'assistant', `第 ${i} 个回答：一切顺利。Answer ${i}: all good.`, t += 20);
  }
  markRead(longConv);

  // Tessaly: English with code blocks; muted.
  const hello = mkConv(tessaly, 'Hello', 3, { muted: true });
  t = now - 3 * 86400;
  say(hello, 'user', 'Hello! How do I debounce a function in JavaScript?', t += 10);
  say(hello, 'assistant', 'Like this:\n\n```js\nfunction debounce(fn, ms) {\n  let timer;\n  return (...args) => {\n    clearTimeout(timer);\n    timer = setTimeout(() => fn(...args), ms);\n  };\n}\n```', t + 15);
  hello.unread_count = 1;

  // Reviewer: one empty conversation.
  mkConv(reviewer, '', 1);

  // Contacts: demo <-> lin, demo <-> alex; wang asks demo.
  const befriend = (a, b, remarkA = '') => {
    state.contacts.push({ id: state.nextId('ct'), owner_id: a.id, account_id: b.id, remark: remarkA, created_at: now - 40 * 86400 });
    state.contacts.push({ id: state.nextId('ct'), owner_id: b.id, account_id: a.id, remark: '', created_at: now - 40 * 86400 });
  };
  befriend(demo, lin, '小雨');
  befriend(demo, alex);
  befriend(lin, alex);
  const req = { id: state.nextId('creq'), from_account_id: wang.id, to_account_id: demo.id, request_msg: '你好，我是王强，想加你为联系人。', status: 'pending', created_at: now - 3600 };
  state.contactRequests.set(req.id, req);

  // Rooms: a group with people and an agent, and a direct room.
  const mkRoom = (type, title, owner, members, agents) => {
    const room = {
      id: state.nextId('room'), type, title, avatar: '', owner_account_id: owner.id, created_at: now - 10 * 86400,
      seq: 0, messages: [],
      members: members.map((m) => ({ id: state.nextId('rm'), account_id: m.id, nickname: '', last_read_seq: 0, joined_at: now - 10 * 86400 })),
      agents: agents.map((a) => ({ agent_id: a.id, nickname: '', auto_reply: 1 })),
    };
    state.rooms.set(room.id, room);
    return room;
  };
  const group = mkRoom(1, '产品讨论组', demo, [demo, lin, alex], [hermes]);
  t = now - 2 * 86400;
  const speakers = [lin, alex, demo];
  for (let i = 1; i <= 40; i++) {
    const who = speakers[i % 3];
    state.addRoomMessage(group, {
      sender_type: 0, sender_account_id: who.id, sender_name: who.name,
      content: i % 2 ? `第 ${i} 条：今天的发布准备得怎么样？` : `Message ${i}: release checklist looks fine.`,
      created_at: t += 120,
    });
  }
  state.addRoomMessage(group, {
    sender_type: 0, sender_account_id: lin.id, sender_name: lin.name, kind: 'image', content: chartPng.url,
    extra: { name: chartPng.name, size: chartPng.size }, created_at: t += 60,
  });
  state.addRoomMessage(group, {
    sender_type: 0, sender_account_id: alex.id, sender_name: alex.name, kind: 'file', content: report.url,
    extra: { name: report.name, size: report.size }, created_at: t += 60,
  });
  state.addRoomMessage(group, {
    sender_type: 1, sender_agent_id: hermes.id, sender_name: hermes.name, sender_avatar: hermes.avatar,
    content: '我整理了一份检查清单：\n\n- [x] 构建\n- [ ] 签名\n\n```bash\nmake release\n```',
    extra: { agent_name: hermes.name, agent_type: hermes.agent_type }, created_at: t += 30,
  });
  state.addRoomMessage(group, {
    sender_type: 0, sender_account_id: lin.id, sender_name: lin.name, content: `@${demo.name} 请确认一下签名步骤`,
    extra: { mention_account_ids: [demo.id], mentions: [{ account_id: demo.id }] }, created_at: t + 30,
  });
  state.member(group, demo.id).last_read_seq = group.seq - 3;
  state.member(group, alex.id).last_read_seq = group.seq;

  const dm = mkRoom(0, '', demo, [demo, lin], [tessaly]);
  dm.agents[0].auto_reply = 0; // answers only when asked by name
  t = now - 86400;
  state.addRoomMessage(dm, { sender_account_id: lin.id, sender_name: lin.name, content: '明天的会改到下午三点。', created_at: t += 10 });
  state.addRoomMessage(dm, { sender_account_id: demo.id, sender_name: demo.name, content: '好的，收到 👍', created_at: t += 60 });
  state.addRoomMessage(dm, {
    sender_account_id: lin.id, sender_name: lin.name, kind: 'file', content: notes.url,
    extra: { name: notes.name, size: notes.size }, created_at: t + 60,
  });

  // Approvals: two pending, and one of each decided status.
  const mkApproval = (agent, conv, fields) => {
    const a = {
      id: state.nextId('apv'), account_id: demo.id, agent_id: agent.id, agent_name: agent.name,
      agent_avatar: agent.avatar, agent_type: agent.agent_type, conversation_id: conv ? conv.id : null,
      thread_id: conv ? conv.thread_id : null, share_id: null, action: 'shell', risk_level: 1,
      payload_preview: '', payload_digest: '', status: 'pending', created_at: now - 60, expires_at: now + 600,
      decided_at: null, ...fields,
    };
    state.approvals.set(a.id, a);
    return a;
  };
  mkApproval(hermes, weekly, { action: 'shell', risk_level: 3, payload_preview: 'rm -rf ./build && make release', payload_digest: 'sha256:5d1c…' });
  mkApproval(tessaly, hello, {
    action: 'file_write', risk_level: 2,
    payload_preview: JSON.stringify({ path: '/home/demo/project/src/main.js', content: 'console.log("hi")' }),
    payload_digest: 'sha256:9a3e…', created_at: now - 30, expires_at: now + 540,
  });
  mkApproval(hermes, weekly, { action: 'http_get', payload_preview: 'curl https://example.com/api', status: 'approved', created_at: now - 7200, expires_at: now - 6600, decided_at: now - 7100 });
  mkApproval(tessaly, hello, { action: 'shell', risk_level: 2, payload_preview: 'git push --force', status: 'rejected', created_at: now - 8000, expires_at: now - 7400, decided_at: now - 7900 });
  mkApproval(hermes, weekly, { action: 'shell', payload_preview: 'ls -la', status: 'expired', created_at: now - 9000, expires_at: now - 8400 });

  // Shares of Hermes: open, and behind the password "8888".
  const mkShare = (agent, info, password) => {
    const s = {
      id: state.nextId('shr'), agent_id: agent.id, owner_account_id: demo.id, status: 1, access_num: 0,
      accessed_num: 0, shared_info: info, password_hash: password ? hashPassword(password) : null,
      created_at: now - 5 * 86400,
    };
    state.shares.set(s.id, s);
    return s;
  };
  mkShare(hermes, '有效期:永久', null);
  mkShare(hermes, '有效期:7 天', '8888');
}

module.exports = { seed, DEMO, PEOPLE };
