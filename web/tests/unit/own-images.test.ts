import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it } from 'vitest'
import MessageBubble from '@/components/message/MessageBubble.vue'

describe('own message pictures', () => {
  it('are drawn through imageUrls inside the bubble before the text, and a click opens the viewer at that picture', async () => {
    setActivePinia(createPinia())
    const message = {
      id: 'm1',
      message_role: 'user',
      message_content: '看这两张',
      files: [
        { url: 'https://f.test/a.png', name: 'a.png', is_image: true },
        { url: 'https://f.test/doc.pdf', name: 'doc.pdf' },
        { url: 'https://f.test/b.png', name: 'b.png', is_image: true },
      ],
    }
    const w = mount(MessageBubble, { props: { message, mine: true }, attachTo: document.body })
    await flushPromises()
    const bubble = w.find('.hm-bubble')
    const parts = Array.from(bubble.element.children).map((el) => el.className.split(' ')[0])
    expect(parts.indexOf('hm-images')).toBeGreaterThanOrEqual(0)
    expect(parts.indexOf('hm-images')).toBeLessThan(parts.indexOf('hm-text'))
    expect(bubble.findAll('.hm-images img').map((i) => i.attributes('src'))).toEqual(['https://f.test/a.png', 'https://f.test/b.png'])
    // the attachment part keeps the file row and draws no second copy of the pictures
    expect(bubble.findAll('.msg-attachments img')).toHaveLength(0)
    expect(bubble.find('.msg-attachments').text()).toContain('doc.pdf')
    await bubble.findAll('.hm-image')[1].trigger('click')
    await flushPromises()
    const viewer = document.body.querySelector('[data-testid="image-viewer"] .iv-img') as HTMLImageElement | null
    expect(viewer?.getAttribute('src')).toBe('https://f.test/b.png')
    w.unmount()
  })
})
