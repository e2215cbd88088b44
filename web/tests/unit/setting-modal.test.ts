import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import SettingModal from '@/views/me/SettingModal.vue'

const escape = (init: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', ...init }))

describe('settings dialog', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('Escape closes it as it closes every other dialog; other keys and a composition do not', async () => {
    const w = mount(SettingModal, {
      props: { open: true, settingsTab: 'account', 'onUpdate:open': (v: boolean) => void w.setProps({ open: v }) },
      attachTo: document.body,
    })
    expect(w.find('[data-testid="settings-dialog"]').exists()).toBe(true)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    escape({ isComposing: true })
    await w.vm.$nextTick()
    expect(w.emitted('update:open')).toBeUndefined()
    escape()
    await w.vm.$nextTick()
    expect(w.emitted('update:open')).toEqual([[false]])
    expect(w.find('[data-testid="settings-dialog"]').exists()).toBe(false)
    escape() // closed: the key is left alone
    expect(w.emitted('update:open')).toHaveLength(1)
    w.unmount()
  })
})
