import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createAgentWorkspace } from '@/views/messages/agent/agent-workspace'
import ConversationShell from '@/views/messages/agent/ConversationShell.vue'
import { WorkspaceKey } from '@/views/messages/agent/workspace-key'
import { agent, conv, flush, makeDeps } from './conv-fakes'

let observed: ((entries: { intersectionRatio: number }[]) => void) | null = null

beforeEach(() => {
  vi.useFakeTimers()
  observed = null
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(cb: (entries: { intersectionRatio: number }[]) => void) {
        observed = cb
      }
      observe() {}
      disconnect() {}
    },
  )
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('a conversation card', () => {
  it('catches up every 15 s while at least 35 % visible, stops when scrolled out, restarts when back', async () => {
    const f = makeDeps()
    const ws = createAgentWorkspace(f.deps, { setStatus: () => {} })
    const c = conv('td-1', { pinned: 1, conversation_info: { muted: true }, unread_count: 2 })
    f.deps.store.conversations = [c]
    const w = mount(ConversationShell, { props: { conversation: c, agent: { ...agent, gateway_key: ' ' }, mode: 'card' }, global: { provide: { [WorkspaceKey as symbol]: ws } } })
    expect(w.text()).toContain('置顶')
    expect(w.text()).toContain('免打扰')
    expect(w.find('.cs-dot').exists()).toBe(true)
    expect(w.text()).toContain('该智能体尚未完成配对，消息可能无法送达')
    const syncs = () => f.named('listMessages').length
    await vi.advanceTimersByTimeAsync(15_000)
    expect(syncs()).toBe(1)
    observed?.([{ intersectionRatio: 0.2 }])
    await nextTick()
    await vi.advanceTimersByTimeAsync(45_000)
    expect(syncs()).toBe(1)
    observed?.([{ intersectionRatio: 0.5 }])
    await nextTick()
    await vi.advanceTimersByTimeAsync(15_000)
    expect(syncs()).toBe(2)
    w.unmount()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(syncs()).toBe(2)
  })

  it('a press on the title opens it full screen and marks it read; a press in the text box only focuses it', async () => {
    const f = makeDeps()
    const ws = createAgentWorkspace(f.deps, { setStatus: () => {} })
    const c = conv('td-2', { unread_count: 3 })
    f.deps.store.conversations = [c]
    const w = mount(ConversationShell, { props: { conversation: c, agent, mode: 'card' }, global: { provide: { [WorkspaceKey as symbol]: ws } } })
    await w.find('textarea').trigger('mousedown')
    await w.find('textarea').trigger('focus')
    expect(ws.focusThreadId.value).toBe('')
    expect(f.deps.store.activeThread).toStrictEqual(c)
    await w.find('.cs-title').trigger('mousedown')
    await flush()
    expect(ws.focusThreadId.value).toBe('td-2')
    expect(c.unread_count).toBe(0)
    expect(f.named('markConversationRead')).toHaveLength(1)
    w.unmount()
  })
})
