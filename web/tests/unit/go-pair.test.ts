import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createAgentWorkspace } from '@/views/messages/agent/agent-workspace'
import ConversationShell from '@/views/messages/agent/ConversationShell.vue'
import { WorkspaceKey } from '@/views/messages/agent/workspace-key'
import { agent, conv, flush, makeDeps } from './conv-fakes'

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubGlobal('IntersectionObserver', class { observe() {} disconnect() {} })
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('"去配对" on an unpaired agent', () => {
  it.each(['card', 'focus'] as const)('in the %s: the click reaches go-pair and opens nothing full screen', async (mode) => {
    const f = makeDeps()
    const ws = createAgentWorkspace(f.deps, { setStatus: () => {} })
    const c = conv('td-p')
    f.deps.store.conversations = [c]
    const w = mount(ConversationShell, { props: { conversation: c, agent: { ...agent, gateway_key: '' }, mode }, global: { provide: { [WorkspaceKey as symbol]: ws } } })
    const link = w.find('.cs-pair-link')
    expect(link.text()).toBe('去配对')
    // A person's click: the press, then the click on the same link.
    await link.trigger('mousedown')
    await link.trigger('click')
    await flush()
    expect(w.emitted('go-pair')).toHaveLength(1)
    expect(ws.focusThreadId.value).toBe('')
    w.unmount()
  })
})
