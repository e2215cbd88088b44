// The sender and the live-reply controller, with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createConversationLoader } from '@/views/messages/agent/conversation-loader'
import { createConversationSender } from '@/views/messages/agent/conversation-sender'
import { createConversationStream } from '@/views/messages/agent/conversation-stream'
import { ApiError } from '@/api/client'
import type { LiveFrame } from '@/types/conversation'
import { agent, conv, flush, makeDeps } from './conv-fakes'

function setup() {
  const f = makeDeps()
  const loader = createConversationLoader(f.deps)
  const downloads: unknown[][] = []
  const stream = createConversationStream(f.deps, { loader, autoDownloadFiles: (files) => downloads.push(files) })
  const sender = createConversationSender(f.deps, { loader, stream })
  const c = conv('td-1')
  f.deps.store.conversations = [c]
  f.deps.store.agents = [agent]
  stream.bindStream()
  return { ...f, loader, stream, sender, c, downloads, msgs: () => f.deps.store.convMessages['td-1'] ?? [] }
}

const reply = (data: Record<string, unknown>): LiveFrame => ({ type: 'reply', thread_id: 'td-1', data })

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
})
afterEach(() => vi.useRealTimers())

describe('sending', () => {
  it('resends a retryable failure on the schedule and marks it failed after the sixth attempt', async () => {
    const t = setup()
    t.on('sendChatMessage', () => Promise.reject(new Error('响应不是合法 JSON（HTTP 503）')))
    t.sender.scheduleDraftSave('td-1', 'hello')
    await t.sender.sendTo(t.c)
    const sends = () => t.named('sendChatMessage').length
    expect(sends()).toBe(1)
    expect(t.msgs()).toHaveLength(1)
    for (const [k, wait] of [[0, 1000], [1, 3000], [2, 8000], [3, 20000], [4, 40000], [5, 60000]] as const) {
      expect(t.sender.resendAttempts()).toEqual({ 'cid-1': k })
      await vi.advanceTimersByTimeAsync(wait - 1)
      expect(sends()).toBe(k + 1)
      await vi.advanceTimersByTimeAsync(1)
      expect(sends()).toBe(k + 2)
      expect(t.msgs()[0]?._pending).toBe(k < 5)
    }
    expect(t.msgs()).toHaveLength(1)
    expect(t.msgs()[0]).toMatchObject({ _failed: true, _pending: false })
    expect(t.sender.resendAttempts()).toEqual({})
    expect(t.named('sendChatMessage')[0]?.args).toEqual([agent.id, 'td-1', { text: 'hello', message_id: 'cid-1', agent_id: agent.id, thread_id: 'td-1' }])
  })

  it('a 404 fails at once; a manual retry is one attempt and lands', async () => {
    const t = setup()
    t.on('sendChatMessage', () => Promise.reject(new Error('HTTP 404')))
    t.sender.scheduleDraftSave('td-1', 'x')
    await t.sender.sendTo(t.c)
    expect(t.msgs()[0]).toMatchObject({ _failed: true })
    t.on('sendChatMessage', () => undefined)
    await t.sender.retryMsg(t.c, t.msgs()[0]!)
    expect(t.msgs()).toHaveLength(1)
    expect(t.msgs()[0]).toMatchObject({ _failed: false, _pending: true })
    expect(t.stream.typingMap['td-1']).toBe('Hermes')
    expect(t.named('startThinking')[0]?.args).toEqual(['td-1', 'Hermes'])
    expect(t.named('ingestConvMessages')).toHaveLength(1)
  })

  it('a refusal of the service itself fails at once with its text; a transport failure keeps no reason', async () => {
    const t = setup()
    t.on('sendChatMessage', () => Promise.reject(new ApiError('消息超过 4000 字', 'too_long', undefined, 400)))
    t.sender.scheduleDraftSave('td-1', 'long')
    await t.sender.sendTo(t.c)
    expect(t.msgs()[0]).toMatchObject({ _failed: true, _pending: false, _failReason: '消息超过 4000 字' })
    expect(t.sender.resendAttempts()).toEqual({})
    await vi.advanceTimersByTimeAsync(200_000)
    expect(t.named('sendChatMessage')).toHaveLength(1)
    t.on('sendChatMessage', () => Promise.reject(new Error('HTTP 404')))
    await t.sender.retryMsg(t.c, t.msgs()[0]!)
    expect(t.msgs()[0]).toMatchObject({ _failed: true, _failReason: '' })
  })

  it('an offline answer to a resend forgets the entry, so a later flush sends nothing again', async () => {
    const t = setup()
    t.on('sendChatMessage', () => Promise.reject(new Error('请求超时，请重试')))
    t.sender.scheduleDraftSave('td-1', 'a')
    await t.sender.sendTo(t.c)
    expect(t.sender.resendAttempts()).toEqual({ 'cid-1': 0 })
    t.on('sendChatMessage', () => Promise.reject(new Error('智能体离线')))
    await vi.advanceTimersByTimeAsync(1300)
    expect(t.named('sendChatMessage')).toHaveLength(2)
    expect(t.sender.resendAttempts()).toEqual({})
    t.sender.flushResends()
    await vi.advanceTimersByTimeAsync(200_000)
    expect(t.named('sendChatMessage')).toHaveLength(2)
    expect(t.msgs()[0]).toMatchObject({ _pending: true, _failed: false })
  })

  it('going online or the stream reconnecting sends every scheduled resend at once', async () => {
    const t = setup()
    t.on('sendChatMessage', () => Promise.reject(new Error('请求超时，请重试')))
    t.sender.scheduleDraftSave('td-1', 'a')
    await t.sender.sendTo(t.c)
    t.sender.scheduleDraftSave('td-1', 'b')
    await t.sender.sendTo(t.c)
    expect(t.named('sendChatMessage')).toHaveLength(2)
    t.on('sendChatMessage', () => undefined)
    t.sender.flushResends()
    await flush()
    expect(t.named('sendChatMessage')).toHaveLength(4)
    expect(t.sender.resendAttempts()).toEqual({})
    expect(t.msgs().map((m) => m.message_content)).toEqual(['a', 'b'])
  })

  it('an offline agent: the message counts as accepted, stays pending, typing and thinking start, no retry', async () => {
    const t = setup()
    t.on('sendChatMessage', () => Promise.reject(new Error('智能体离线，连接未就绪')))
    t.sender.scheduleDraftSave('td-1', 'hi')
    await t.sender.sendTo(t.c)
    expect(t.msgs()[0]).toMatchObject({ _pending: true, _failed: false })
    expect(t.stream.typingMap['td-1']).toBe('Hermes')
    expect(t.named('startThinking')).toHaveLength(1)
    expect(t.sender.resendAttempts()).toEqual({})
    expect(t.c).toMatchObject({ last_message_preview: 'hi', message_count: 1 })
    expect(t.named('ingestConvMessages')).toHaveLength(0)
  })

  it('drafts are stored 300 ms after the last change and come back for the thread', async () => {
    const t = setup()
    t.sender.scheduleDraftSave('td-1', 'h')
    await vi.advanceTimersByTimeAsync(200)
    t.sender.scheduleDraftSave('td-1', 'he')
    await vi.advanceTimersByTimeAsync(299)
    expect(localStorage.getItem('bv.win.draft.td-1')).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(localStorage.getItem('bv.win.draft.td-1')).toBe('he')
    t.sender.clearAllThreadPending()
    expect(t.sender.drafts['td-1']).toBeUndefined()
    t.sender.hydrateDrafts([t.c, conv('td-none')])
    expect(t.sender.drafts).toEqual({ 'td-1': 'he' })
  })

  it('a due draft save waits for an idle moment; a change or a send before it cancels it', async () => {
    const idle: (() => void)[] = []
    vi.stubGlobal('requestIdleCallback', (fn: () => void) => idle.push(fn))
    vi.stubGlobal('cancelIdleCallback', (id: number) => (idle[id - 1] = () => {}))
    try {
      const t = setup()
      t.sender.scheduleDraftSave('td-1', 'long')
      await vi.advanceTimersByTimeAsync(300)
      expect(localStorage.getItem('bv.win.draft.td-1')).toBeNull()
      t.sender.scheduleDraftSave('td-1', 'longer')
      idle[0]?.()
      expect(localStorage.getItem('bv.win.draft.td-1')).toBeNull()
      await vi.advanceTimersByTimeAsync(300)
      idle[1]?.()
      expect(localStorage.getItem('bv.win.draft.td-1')).toBe('longer')
      t.sender.scheduleDraftSave('td-1', 'sent')
      await vi.advanceTimersByTimeAsync(300)
      await t.sender.sendTo(t.c)
      idle[2]?.()
      expect(localStorage.getItem('bv.win.draft.td-1')).toBeNull()
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('a sent draft leaves storage; a storage that refuses writes keeps the draft in memory', async () => {
    const t = setup()
    t.sender.scheduleDraftSave('td-1', 'hi')
    await vi.advanceTimersByTimeAsync(300)
    expect(localStorage.getItem('bv.win.draft.td-1')).toBe('hi')
    await t.sender.sendTo(t.c)
    expect(localStorage.getItem('bv.win.draft.td-1')).toBeNull()
    expect(t.sender.drafts['td-1']).toBe('')
    const refuse = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    try {
      t.sender.scheduleDraftSave('td-1', 'kept')
      await vi.advanceTimersByTimeAsync(300)
      expect(t.sender.drafts['td-1']).toBe('kept')
      expect(localStorage.getItem('bv.win.draft.td-1')).toBeNull()
    } finally {
      refuse.mockRestore()
    }
  })

  it('holds at most 5 attachments; sending waits for uploads', async () => {
    const t = setup()
    let finish: () => void = () => {}
    t.on('uploadFile', () => new Promise((r) => (finish = () => r({ url: 'http://f/x', name: 'x' }))))
    const file = (n: string) => new File(['x'], n, { type: 'text/plain' })
    t.sender.pasteFiles('td-1', [file('1'), file('2'), file('3')])
    t.sender.pasteFiles('td-1', [file('4'), file('5'), file('6'), file('7')])
    expect(t.sender.pendingByThread['td-1']?.map((p) => p.name)).toEqual(['1', '2', '3', '4', '5'])
    expect(t.toasts).toEqual(['最多 5 个附件'])
    await t.sender.sendTo(t.c)
    expect(t.named('sendChatMessage')).toHaveLength(0)
    finish()
    await flush()
    expect(t.sender.pendingByThread['td-1']?.at(-1)?.status).toBe('done')
  })

  it('stopping clears typing at once, before the service answers', async () => {
    const t = setup()
    t.stream.startTyping('Hermes', 'td-1')
    let answer: () => void = () => {}
    t.on('stopChatReply', () => new Promise<void>((r) => (answer = r)))
    const stopping = t.sender.stopGeneration(t.c)
    expect(t.stream.typingMap['td-1']).toBeUndefined()
    expect(t.named('stopThinking')).toHaveLength(1)
    answer()
    await stopping
    expect(t.toasts).toEqual(['已停止'])
  })
})

describe('live replies', () => {
  it('joins pieces, adopts the final id, does not append the final text again, and stores it', async () => {
    const t = setup()
    t.push(reply({ text: '你好' }))
    t.push(reply({ text: '，世界' }))
    expect(t.msgs()).toHaveLength(1)
    expect(t.msgs()[0]).toMatchObject({ message_content: '你好，世界', _streaming: true })
    t.push(reply({ text: '你好，世界', message_id: 'srv-1', done: true }))
    expect(t.msgs()).toHaveLength(1)
    expect(t.msgs()[0]).toMatchObject({ message_id: 'srv-1', message_content: '你好，世界', _streaming: false })
    expect(t.msgs()[0]?.id).toMatch(/^sse-/)
    expect((t.named('ingestConvMessages')[0]?.args[0] as { id: string }[])[0]?.id).toBe('srv-1')
    expect(t.c).toMatchObject({ last_message_preview: '你好，世界', message_count: 1 })
  })

  it('a final frame alone creates the message; one with files and no text catches up with the reason "files"', async () => {
    const t = setup()
    t.push(reply({ text: 'only', message_id: 'r1', done: true }))
    expect(t.msgs().map((m) => [m.message_content, m._streaming])).toEqual([['only', false]])
    t.push(reply({ message_id: 'r2', done: true, files: [{ url: 'http://f/a.zip', name: 'a.zip' }] }))
    await flush()
    expect(t.msgs()[1]?.message_info.files).toEqual([{ url: 'http://f/a.zip', name: 'a.zip', media_kind: 'file', is_image: false }])
    expect(t.downloads).toHaveLength(1)
    expect(t.logs.find((l) => l.message === 'sync.start')?.fields).toMatchObject({ reason: 'files' })
  })

  it('a thinking frame with steps makes a placeholder that an empty final frame removes, catching up instead', () => {
    const t = setup()
    t.push(reply({ status: 'thinking', text: '思考中...', tool_events: [{ id: 's1', tool: 'bash', observation: 'a' }] }))
    expect(t.msgs().map((m) => m.id)).toEqual(['prog-td-1'])
    t.push(reply({ status: 'thinking', tool_events: [{ id: 's1', tool: 'bash', observation: 'b' }, { tool: 'grep' }] }))
    t.push(reply({ status: 'thinking', tool_events: [{ tool: 'grep' }] }))
    expect(t.msgs()[0]?.message_info.tool_events).toEqual([{ id: 's1', tool: 'bash', observation: 'b' }, { tool: 'grep' }])
    t.push(reply({ done: true, message_id: 'x' }))
    expect(t.msgs()).toEqual([])
    expect(t.logs.find((l) => l.message === 'sync.start')?.fields).toMatchObject({ reason: 'empty-body' })
  })

  it('typing: 30 s after the last frame without a final one it ends and the reply stops streaming', async () => {
    const t = setup()
    t.push(reply({ text: 'part' }))
    expect(t.stream.typingMap['td-1']).toBe('Hermes')
    await vi.advanceTimersByTimeAsync(20_000)
    t.push(reply({ status: 'thinking', text: '思考中...', fake: true }))
    await vi.advanceTimersByTimeAsync(29_999)
    expect(t.stream.typingMap['td-1']).toBe('Hermes')
    expect(t.msgs()[0]?._streaming).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(t.stream.typingMap['td-1']).toBeUndefined()
    expect(t.msgs()[0]?._streaming).toBe(false)
    t.push(reply({ text: ' more' }))
    expect(t.stream.typingMap['td-1']).toBe('Hermes')
  })

  it('typing ends 1.5 s after the final frame and stops the host thinking frames', async () => {
    const t = setup()
    t.stream.startTyping('Hermes', 'td-1')
    t.push(reply({ text: 'done', message_id: 'r', done: true }))
    await vi.advanceTimersByTimeAsync(1499)
    expect(t.stream.typingMap['td-1']).toBe('Hermes')
    expect(t.named('stopThinking')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(t.stream.typingMap['td-1']).toBeUndefined()
    expect(t.named('stopThinking')[0]?.args).toEqual(['td-1'])
  })

  it('ignores other frame types and unknown threads', () => {
    const t = setup()
    t.push({ type: 'approval_new', thread_id: 'td-1', data: { text: 'x' } })
    t.push({ type: 'reply', thread_id: 'td-other', data: { text: 'x' } })
    expect(t.msgs()).toEqual([])
    expect(t.stream.typingMap).toEqual({})
  })
})

describe('inline approvals', () => {
  it('a frame approval without a lifetime shows 5 minutes, counts down and expires; a second decision is ignored while one runs', async () => {
    const t = setup()
    t.push(reply({ status: 'thinking', approval: { approval_id: 'ap-1', title: ' 重启服务 ', options: [{ name: '批准' }, { option_id: 'reject' }] } }))
    const [a] = t.stream.approvalsForConv(t.c)
    expect(a).toMatchObject({ id: 'ap-1', action: '重启服务', payload_preview: '', risk_level: 3, _remain: 300 })
    await vi.advanceTimersByTimeAsync(3000)
    expect(t.stream.approvalsForConv(t.c)[0]?._remain).toBe(297)
    let answer: () => void = () => {}
    t.on('decideApproval', () => new Promise<void>((r) => (answer = r)))
    const first = t.stream.decideInlineApproval(a!, true)
    await t.stream.decideInlineApproval(a!, true)
    expect(t.named('decideApproval')).toHaveLength(1)
    answer()
    await first
    expect(t.toasts).toEqual(['已批准'])
    expect(t.stream.approvalsForConv(t.c)).toEqual([])
    await vi.advanceTimersByTimeAsync(400)
    expect(t.stream.approvals.value).toEqual([])

    t.push(reply({ approval: { approval_id: 'ap-2', expires_in_ms: 2000 }, status: 'thinking' }))
    await vi.advanceTimersByTimeAsync(2000)
    expect(t.stream.approvalsForConv(t.c)[0]?._remain).toBe(0)
    await t.stream.decideInlineApproval(t.stream.approvalsForConv(t.c)[0]!, false)
    expect(t.named('decideApproval')).toHaveLength(1)
  })

  it.each([
    ['the record is held before the frame', true],
    ['the record is loaded after the frame', false],
  ])('a frame approval shows the operation of the service record, never the options (%s)', async (_name, recordFirst) => {
    const t = setup()
    const record = { id: 'ap-9', agent_id: agent.id, action: 'shell', risk_level: 2, payload_preview: 'sudo systemctl restart nginx', remain_seconds: 600 }
    t.on('listPendingApprovals', () => [record])
    if (recordFirst) await t.stream.loadInlineApprovals(agent.id)
    t.push(reply({ status: 'thinking', approval: { approval_id: 'ap-9', title: 'shell', options: [{ name: '批准' }, { name: '拒绝' }] } }))
    await flush()
    const [a] = t.stream.approvalsForConv(t.c)
    expect(a).toMatchObject({ id: 'ap-9', action: 'shell', payload_preview: 'sudo systemctl restart nginx', risk_level: 2, _remain: 600 })
    expect(t.stream.approvals.value).toHaveLength(1)
  })

  it('a list of pending approvals read before a decision landed does not bring the decided card back', async () => {
    const t = setup()
    let listed: (rows: unknown[]) => void = () => {}
    t.on('listPendingApprovals', () => new Promise((r) => (listed = r)))
    t.push(reply({ status: 'thinking', approval: { approval_id: 'ap-5', title: 'shell' } }))
    await flush()
    await t.stream.decideInlineApproval(t.stream.approvalsForConv(t.c)[0]!, true)
    await vi.advanceTimersByTimeAsync(400)
    expect(t.stream.approvals.value).toEqual([])
    listed([{ id: 'ap-5', agent_id: agent.id, action: 'shell', remain_seconds: 290 }])
    await flush()
    expect(t.stream.approvals.value).toEqual([])
  })

  it('loading keeps held approvals of the agent that the answer lacks and drops other agents', async () => {
    const t = setup()
    t.push(reply({ status: 'thinking', approval: { approval_id: 'held' } }))
    t.on('listPendingApprovals', () => [
      { id: 'n1', agent_id: agent.id, remain_seconds: 12 },
      { id: 'o1', agent_id: 'other', remain_seconds: 5 },
    ])
    await t.stream.loadInlineApprovals(agent.id)
    expect(t.stream.approvals.value.map((a) => [a.id, a._remain])).toEqual([['held', 300], ['n1', 12]])
  })

  it('a card raised in a reply keeps its place and stays busy while its decision is sent, whatever arrives meanwhile', async () => {
    const t = setup()
    const record = (id: string) => ({ id, agent_id: agent.id, action: 'shell', risk_level: 3, payload_preview: `op ${id}`, remain_seconds: 600 })
    t.on('listPendingApprovals', () => [record('ap-1')])
    await t.stream.loadInlineApprovals(agent.id)
    const lists: ((rows: unknown[]) => void)[] = []
    t.on('listPendingApprovals', () => new Promise((r) => lists.push(r)))
    t.push(reply({ status: 'thinking', approval: { approval_id: 'ap-6', title: 'shell' } }))
    const ids = () => t.stream.approvalsForConv(t.c).map((a) => a.id)
    expect(ids()).toEqual(['ap-1', 'ap-6'])
    let answer: () => void = () => {}
    t.on('decideApproval', () => new Promise<void>((r) => (answer = r)))
    const deciding = t.stream.decideInlineApproval(t.stream.approvalsForConv(t.c)[1]!, true)
    // A repeated frame names the same request; the service lists the newest first.
    t.push(reply({ status: 'thinking', approval: { approval_id: 'ap-6', title: 'shell' } }))
    expect(t.stream.approvalsForConv(t.c)[1]).toMatchObject({ id: 'ap-6', _busy: true })
    for (const r of lists) r([record('ap-6'), record('ap-1')])
    await flush()
    expect(ids()).toEqual(['ap-1', 'ap-6'])
    expect(t.stream.approvalsForConv(t.c)[1]).toMatchObject({ payload_preview: 'op ap-6', _busy: true })
    answer()
    await deciding
    expect(ids()).toEqual(['ap-1'])
    expect(t.named('decideApproval').map((c) => c.args)).toEqual([['ap-6', true]])
  })
})

describe('steps of a new reply', () => {
  it('never join an earlier, finished reply; they stay with the reply their frames name', () => {
    const t = setup()
    t.deps.store.convMessages['td-1'] = [{ id: 'old', message_id: 'old', message_role: 'assistant', message_content: 'earlier answer', message_info: {}, created_at: 1 }]
    t.push(reply({ status: 'thinking', message_id: 'r9', tool_events: [{ id: 's1', event: 'agent_thought', thought: 'x' }] }))
    t.push(reply({ text: '新的', message_id: 'r9' }))
    t.push(reply({ status: 'thinking', message_id: 'r9', tool_events: [{ id: 's2', tool: 'bash' }] }))
    t.push(reply({ text: '新的回答', message_id: 'r9', done: true }))
    expect(t.msgs()[0]?.message_info.tool_events).toBeUndefined()
    expect(t.msgs()[1]).toMatchObject({ id: 'r9', message_content: '新的', _streaming: false })
    expect(t.msgs()[1]?.message_info.tool_events?.map((s) => s.id)).toEqual(['s1', 's2'])
  })

  it('a final frame fills a reply that got steps but no pieces', () => {
    const t = setup()
    t.push(reply({ status: 'thinking', message_id: 'r1', tool_events: [{ id: 's1', tool: 'bash' }] }))
    t.push(reply({ text: '全部内容', message_id: 'r1', done: true }))
    expect(t.msgs().map((m) => [m.id, m.message_content])).toEqual([['r1', '全部内容']])
  })
})
