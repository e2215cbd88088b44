import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import MessageBubble from '@/components/message/MessageBubble.vue'
import { createAgentWorkspace } from '@/views/messages/agent/agent-workspace'
import ChatInput from '@/views/messages/agent/ChatInput.vue'
import { formatMessageCount, formatTokenTotal } from '@/views/messages/agent/conv-format'
import { agent, conv, flush, makeDeps, svcMsg } from './conv-fakes'

beforeEach(() => localStorage.clear())
afterEach(() => vi.useRealTimers())

function setup() {
  const f = makeDeps()
  const status: string[] = []
  const ws = createAgentWorkspace(f.deps, { setStatus: (s) => status.push(s) })
  f.deps.store.agents = [{ ...agent }]
  return { ...f, ws, status }
}

describe('the agent pane controller', () => {
  it('loads the conversations, their messages four at a time, and the inline approvals', async () => {
    const t = setup()
    t.on('listConversations', () => [conv('a', { created_at: 300 }), conv('b', { created_at: 100, pinned: 1 }), conv('c', { created_at: 1_000_000_200_000 })])
    let running = 0
    let peak = 0
    t.on('listMessages', async (_a, cid) => {
      running += 1
      peak = Math.max(peak, running)
      await Promise.resolve()
      running -= 1
      return { list: [svcMsg(`m-${String(cid)}`, 'assistant', 'x', 1)], has_more: false }
    })
    localStorage.setItem('bv.win.draft.a', '草稿')
    await t.ws.loadAgent(agent)
    expect(t.status).toEqual(['加载会话…', ''])
    expect(t.ws.sortedConversations.value.map((c) => c.thread_id)).toEqual(['b', 'a', 'c'])
    expect(t.deps.store.agents[0]?.conversation_count).toBe(3)
    expect(t.ws.sender.drafts.a).toBe('草稿')
    expect(t.named('listMessages')).toHaveLength(3)
    expect(peak).toBeLessThanOrEqual(4)
    expect(t.named('listPendingApprovals')).toHaveLength(1)
  })

  it('shows the list failure or the empty text as the status', async () => {
    const t = setup()
    t.on('listConversations', () => Promise.reject(new Error('')))
    await t.ws.loadAgent(agent)
    expect(t.status.at(-1)).toBe('加载会话失败')
    t.on('listConversations', () => [])
    await t.ws.loadAgent(agent)
    expect(t.status.at(-1)).toBe('这个智能体还没有会话')
  })

  it('a reply whose final frame was missed while the stream was away ends once the service holds it', async () => {
    const t = setup()
    const c = conv('td-out')
    t.deps.store.conversations = [c]
    t.deps.store.convMessages['td-out'] = [svcMsg('u1', 'user', '问题', 1)] as never
    t.ws.mount()
    const frame = (data: Record<string, unknown>) => t.push({ type: 'reply', thread_id: 'td-out', data })
    frame({ text: '回答的前', message_id: 'r1', done: false })
    expect(t.ws.stream.typingMap['td-out']).toBe('Hermes')
    t.deps.store.streamStatus = 'reconnecting'
    await nextTick()
    // The host's thinking frames keep the typing line while frames are missed.
    frame({ status: 'thinking', text: '思考中...', done: false, fake: true })

    // The service stored the whole reply while the stream was away.
    t.on('listMessages', () => ({ list: [svcMsg('u1', 'user', '问题', 1), svcMsg('r1', 'assistant', '回答的前半和后半', 2)], has_more: false }))
    t.deps.store.streamStatus = 'connected'
    await nextTick()
    await flush()
    expect(t.named('listMessages')).toHaveLength(1)
    const last = t.deps.store.convMessages['td-out']?.at(-1)
    expect([last?.message_content, last?._streaming]).toEqual(['回答的前半和后半', false])
    expect(t.ws.stream.typingMap['td-out']).toBeUndefined()
    expect(t.named('stopThinking').map((x) => x.args)).toEqual([['td-out']])

    // The periodic catch-up ends a reply the same way; an answer without it keeps it going.
    frame({ text: '下一个', message_id: 'r2', done: false })
    t.on('listMessages', () => ({ list: [svcMsg('r1', 'assistant', '回答的前半和后半', 2)], has_more: false }))
    await t.ws.loader.syncMissedConvMessages(agent, c)
    expect(t.ws.stream.typingMap['td-out']).toBe('Hermes')
    expect(t.deps.store.convMessages['td-out']?.at(-1)?._streaming).toBe(true)
    t.on('listMessages', () => ({ list: [svcMsg('r2', 'assistant', '下一个回答', 3)], has_more: false }))
    await t.ws.loader.syncMissedConvMessages(agent, c)
    expect(t.ws.stream.typingMap['td-out']).toBeUndefined()
    expect(t.deps.store.convMessages['td-out']?.at(-1)?.message_content).toBe('下一个回答')
    t.ws.unmount()
  })

  it('pins, renames (not to blanks), deletes the open conversation, and Escape closes in order', async () => {
    const t = setup()
    const a = conv('a', { created_at: 1 })
    const b = conv('b', { created_at: 2 })
    t.deps.store.conversations = [a, b]
    t.ws.onCardAction(b, 'pin')
    await flush()
    expect(t.ws.sortedConversations.value.map((c) => c.thread_id)).toEqual(['b', 'a'])
    expect(t.named('updateConversation')[0]?.args).toEqual([agent.id, 'c-b', { pinned: 1 }])

    t.ws.onCardAction(a, 'rename')
    t.ws.renameDlg.value!.title = '   '
    await t.ws.confirmRename()
    expect(t.ws.renameDlg.value).not.toBeNull()
    expect(t.toasts.at(-1)).toBe('标题不能为空')
    expect(t.ws.handleEscape()).toBe(true)
    expect(t.ws.renameDlg.value).toBeNull()

    t.ws.openFullscreen(a)
    expect(t.deps.store.focusThreadId).toBe('a')
    t.ws.toggleCardMenu('a')
    expect(t.ws.handleEscape()).toBe(true)
    expect(t.ws.focusThreadId.value).toBe('a')
    t.ws.onCardAction(a, 'delete')
    await t.ws.confirmDelete()
    expect(t.deps.store.conversations.map((c) => c.thread_id)).toEqual(['b'])
    expect(t.ws.focusThreadId.value).toBe('')
    expect(t.deps.store.activeThread).toBeNull()
    expect(t.deps.store.agents[0]?.conversation_count).toBe(1)
    expect(t.toasts.at(-1)).toBe('会话已删除')
    expect(t.ws.handleEscape()).toBe(false)
  })
})

describe('totals of the full-screen header', () => {
  it.each([
    [undefined, '—'],
    [-5, '0'],
    ['abc', '0'],
    [999, '999'],
    [1234, '1.2k'],
    [2_500_000, '2.5m'],
  ])('token total %s → %s', (v, want) => {
    expect(formatTokenTotal(v)).toBe(want)
  })

  it('message count: positive record count, else held messages, else "—" without a record count', () => {
    expect(formatMessageCount(conv('x', { message_count: 7 }), 3)).toBe('7')
    expect(formatMessageCount(conv('x', { message_count: 0 }), 3)).toBe('3')
    expect(formatMessageCount(conv('x'), 0)).toBe('—')
    expect(formatMessageCount(conv('x', { message_count: 0 }), 0)).toBe('0')
  })
})

describe('composer and bubble', () => {
  it('Enter sends only with content and never while an input method composes', async () => {
    const w = mount(ChatInput, { props: { draft: '', agent } })
    const area = w.get('textarea')
    const key = async (init: KeyboardEventInit) => {
      area.element.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
      await nextTick()
    }
    await key({ key: 'Enter' })
    await w.setProps({ draft: '你好' })
    await key({ key: 'Enter', isComposing: true })
    expect(w.emitted('send')).toBeUndefined()
    await key({ key: 'Enter' })
    expect(w.emitted('send')).toHaveLength(1)
    await w.setProps({ pending: [{ id: 'p', kind: 'file', name: 'a', file: new Blob(), preview: '', status: 'uploading', url: '', error: '' }] })
    await key({ key: 'Enter' })
    expect(w.emitted('send')).toHaveLength(1)
  })

  it('hides the placeholder text of an attachment-only message and opens links through the opener only', async () => {
    const opened: string[] = []
    ;(window as { __BRIVANE__?: unknown }).__BRIVANE__ = { opener: { openUrl: async (u: string) => opened.push(u) } }
    try {
      const img = mount(MessageBubble, {
        props: { message: { id: 'm', message_role: 'user', message_content: '[图片]', message_info: { files: [{ url: 'http://f/a.png', name: 'a.png' }] }, created_at: 1 } },
      })
      expect(img.text()).not.toContain('[图片]')
      const ai = mount(MessageBubble, {
        props: { message: { id: 'r', message_role: 'assistant', message_content: '[docs](https://example.com/d) [bad](bv://localhost/login)', message_info: {}, created_at: 1 } },
        attachTo: document.body,
      })
      await nextTick()
      const links = ai.findAll('a')
      for (const a of links) {
        const ev = new MouseEvent('click', { bubbles: true, cancelable: true })
        a.element.dispatchEvent(ev)
        expect(ev.defaultPrevented).toBe(true)
      }
      await flush()
      expect(opened).toEqual(['https://example.com/d'])
      ai.unmount()
    } finally {
      delete (window as { __BRIVANE__?: unknown }).__BRIVANE__
    }
  })
})
