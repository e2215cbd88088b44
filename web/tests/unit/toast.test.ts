import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import BvToast from '@/components/BvToast.vue'
import { useToast } from '@/composables/use-toast'

describe('the one toast', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shows a text for its time, restarts on a newer one, fades out with the last text, and stops with its component', async () => {
    let toast!: ReturnType<typeof useToast>
    const Host = defineComponent(() => {
      toast = useToast(1800)
      return () => h(BvToast, { text: toast.text.value })
    })
    const w = mount(Host)
    expect(w.find('.bv-toast').exists()).toBe(false) // nothing until the first text
    toast.show('已保存')
    await nextTick()
    vi.advanceTimersByTime(1000)
    toast.show('已复制')
    vi.advanceTimersByTime(1799)
    await nextTick()
    expect([w.find('.bv-toast').text(), w.find('.bv-toast').classes('show')]).toEqual(['已复制', true])
    vi.advanceTimersByTime(1)
    await nextTick()
    expect([toast.text.value, w.find('.bv-toast').text(), w.find('.bv-toast').classes('show')]).toEqual(['', '已复制', false])
    toast.show('再见', 500)
    w.unmount()
    vi.advanceTimersByTime(500)
    expect(toast.text.value).toBe('再见') // the timer ended with the component
  })
})
