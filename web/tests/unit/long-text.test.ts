import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it } from 'vitest'
import AiMessage from '@/components/message/AiMessage.vue'
import MessageBubble from '@/components/message/MessageBubble.vue'
import { LONG_TEXT_CHARS, foldLongText, previewLine } from '@/lib/long-text'

// A text of `n` characters ending in a marker that only the whole text shows.
const longText = (n: number): string => `${'今天的进度：接口联调完成。\n'.repeat(Math.ceil(n / 14)).slice(0, n - 4)}[尾部]`

describe('long texts in bubbles and previews', () => {
  it.each([
    ['short text', 'hello', null],
    ['exactly the limit', 'a'.repeat(LONG_TEXT_CHARS), null],
    ['one over the limit', 'a'.repeat(LONG_TEXT_CHARS + 1), 'a'.repeat(LONG_TEXT_CHARS)],
    // a cut inside a surrogate pair keeps the pair out rather than halving it
    ['pair at the limit', `${'a'.repeat(LONG_TEXT_CHARS - 1)}😀b`, 'a'.repeat(LONG_TEXT_CHARS - 1)],
  ])('folds %s', (_name, text, want) => {
    expect(foldLongText(text)).toBe(want)
  })

  it('cuts a preview line to its length with "…"', () => {
    expect(previewLine('短')).toBe('短')
    expect(previewLine('x'.repeat(1_000_000))).toBe(`${'x'.repeat(200)}…`)
  })

  it("draws the head of a 200 KB own message, opens it whole on request and folds it again, the stored text untouched", async () => {
    setActivePinia(createPinia())
    const content = longText(200_000)
    const message = { id: 'm1', message_role: 'user', message_content: content }
    const w = mount(MessageBubble, { props: { message, mine: true } })
    await flushPromises()
    const drawn = () => w.find('.hm-text').text()
    expect(drawn().length).toBeLessThanOrEqual(LONG_TEXT_CHARS + 1)
    expect(drawn()).not.toContain('[尾部]')
    const toggle = w.find('.long-toggle')
    expect(toggle.text()).toBe('展开全文（共 200000 字）')
    await toggle.trigger('click')
    expect(drawn()).toContain('[尾部]')
    expect(w.find('.long-toggle').text()).toBe('收起')
    await w.find('.long-toggle').trigger('click')
    expect(drawn()).not.toContain('[尾部]')
    expect(message.message_content).toBe(content)
    w.unmount()
  })

  it("renders only the head of a long agent answer as Markdown, and a short answer whole without a toggle", async () => {
    const w = mount(AiMessage, { props: { answer: longText(LONG_TEXT_CHARS * 3) } })
    expect(w.find('.markdown-body').text()).not.toContain('[尾部]')
    await w.find('.long-toggle').trigger('click')
    expect(w.find('.markdown-body').text()).toContain('[尾部]')
    await w.setProps({ answer: '**短**' })
    expect(w.find('.long-toggle').exists()).toBe(false)
    expect(w.find('.markdown-body strong').text()).toBe('短')
  })
})
