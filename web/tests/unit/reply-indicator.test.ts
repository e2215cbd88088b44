// The "回复中" strip: its text, and the size observation that rebuilds the
// animation, also for a strip that appears after the component mounted.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import ReplyIndicator from '@/components/message/ReplyIndicator.vue'

const observed: Element[] = []
class FakeResizeObserver {
  observe(el: Element): void {
    observed.push(el)
  }
  disconnect(): void {
    observed.length = 0
  }
}

afterEach(() => {
  vi.unstubAllGlobals()
  observed.length = 0
})

describe('reply indicator', () => {
  it.each([
    [['A', ' ', 'B'], 'A 回复中 · B 回复中'],
    [[' 小助手 '], '小助手 回复中'],
    [['', '  '], ''],
  ])('names %j read %j', (names, want) => {
    const w = mount(ReplyIndicator, { props: { names } })
    expect(w.text()).toBe(want)
    expect(w.find('.reply-indicator').exists()).toBe(want !== '')
  })

  it('observes its strip when the strip appears after mount, and lets it go when it goes', async () => {
    vi.stubGlobal('ResizeObserver', FakeResizeObserver)
    const w = mount(ReplyIndicator, { props: { names: [] } })
    expect(observed).toEqual([])
    await w.setProps({ names: ['A'] })
    expect(observed).toEqual([w.find('.reply-indicator').element])
    await w.setProps({ names: [] })
    expect(observed).toEqual([])
  })
})
