import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import ChatMessageList from '@/components/message/ChatMessageList.vue'
import type { ConvMessage } from '@/types/conversation'

const m = (seq: number, role: string): ConvMessage => ({ id: `m${seq}`, message_id: `m${seq}`, message_role: role, message_content: `text ${seq}`, message_info: {}, created_at: 0, seq })

describe('message list: unread rows', () => {
  it('marks every unread row with the tinted bubble and a red dot on the avatar while the reader is away from the bottom', async () => {
    setActivePinia(createPinia())
    const messages = [m(1, 'user'), m(2, 'assistant'), m(3, 'user'), m(4, 'assistant'), m(5, 'assistant')]
    const w = mount(ChatMessageList, { props: { messages, lastReadSeq: 3, state: 'ready' }, attachTo: document.body })
    await nextTick()
    const list = w.find('.chat-list').element as HTMLElement
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 4000 })
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 400 })
    list.scrollTop = 1000
    await w.find('.chat-list').trigger('scroll')
    await nextTick()
    expect(w.find('.unread-divider').text()).toBe('以下 2 条为新消息')
    const unread = w.findAll('.row.unread')
    expect(unread.map((r) => r.text().includes('text 4') || r.text().includes('text 5'))).toEqual([true, true])
    expect(unread.map((r) => r.find('.unread-dot').exists())).toEqual([true, true])
    expect(w.findAll('.unread-dot')).toHaveLength(2)
    w.unmount()
  })
})

describe('message list: following the bottom', () => {
  it('keeps following when content grows before its own scroll is handled, and stops once the reader scrolls up', async () => {
    setActivePinia(createPinia())
    const observers: (() => void)[] = []
    vi.stubGlobal('ResizeObserver', class {
      constructor(cb: () => void) { observers.push(cb) }
      observe() {}
      disconnect() {}
    })
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => { cb(0); return 0 })
    try {
      const messages = Array.from({ length: 30 }, (_, i) => m(i + 1, i % 2 ? 'assistant' : 'user'))
      const w = mount(ChatMessageList, { props: { messages, state: 'ready' }, attachTo: document.body })
      const list = w.find('.chat-list').element as HTMLElement
      let height = 4000
      let top = 0
      Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => height })
      Object.defineProperty(list, 'clientHeight', { configurable: true, value: 400 })
      Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = Math.max(0, Math.min(v, height - 400))) })
      const grow = async (by: number) => {
        height += by
        await w.find('.chat-list').trigger('scroll') // the event of the list's own last scroll comes after the growth
        for (const cb of observers) cb()
        await nextTick()
        await nextTick()
      }
      w.vm.scrollBottom(true)
      await nextTick()
      await nextTick()
      expect(top).toBe(3600)
      await grow(130) // rows drawn late: farther than "near" from the bottom
      expect(height - top - 400).toBe(0)
      top = 1000 // the reader scrolls up
      await w.find('.chat-list').trigger('scroll')
      await grow(200)
      expect(top).toBe(1000)
      w.unmount()
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
