import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it } from 'vitest'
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
