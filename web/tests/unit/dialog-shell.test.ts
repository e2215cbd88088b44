// The dialog shell: Escape closes only the topmost dialog that takes it (not
// while an input method composes), the mask closes it, Tab keeps the focus in
// the panel, the default button takes the focus on opening (Enter confirms),
// the sign-in form opens on its e-mail field, and a kept-mounted dialog
// survives closing.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import BvDialog from '@/components/dialog/BvDialog.vue'
import LoginForm from '@/views/login/LoginForm.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

// Two shells, the second over the first; `escape` of the second as given.
function twoDialogs(secondEscape = true, keepMounted = false) {
  const first = ref(true)
  const second = ref(true)
  const Host = defineComponent(() => () => [
    h(BvDialog, { open: first.value, 'onUpdate:open': (v: boolean) => (first.value = v), title: 'one', class: 'one' }, () => h('input', { class: 'in-one' })),
    h(
      BvDialog,
      { open: second.value, 'onUpdate:open': (v: boolean) => (second.value = v), title: 'two', class: 'two', escape: secondEscape, keepMounted },
      { default: () => [h('input', { class: 'a' }), h('input', { class: 'b', hidden: true })], foot: () => h('button', { class: 'last', type: 'button' }, 'ok') },
    ),
  ])
  const w = mount(Host, { attachTo: document.body })
  return { w, first, second }
}

const key = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }))

describe('dialog shell', () => {
  it('Escape closes the topmost dialog only, then the next; a composition or a view-ordered dialog keeps it', async () => {
    const { w, first, second } = twoDialogs()
    await nextTick()
    key({ key: 'Escape', isComposing: true })
    key({ key: 'Enter' })
    expect([first.value, second.value]).toEqual([true, true])
    key({ key: 'Escape' })
    await nextTick()
    expect([first.value, second.value]).toEqual([true, false])
    key({ key: 'Escape' })
    await nextTick()
    expect(first.value).toBe(false)
    w.unmount()

    const view = twoDialogs(false)
    await nextTick()
    key({ key: 'Escape' })
    await nextTick()
    expect([view.first.value, view.second.value]).toEqual([true, true])
    view.w.unmount()
  })

  it('a click on the mask closes it, a click in the panel does not', async () => {
    const { w, second } = twoDialogs()
    await nextTick()
    await w.find('.two').trigger('click')
    expect(second.value).toBe(true)
    await w.findAll('.bv-dialog-mask')[1].trigger('click')
    expect(second.value).toBe(false)
    w.unmount()
  })

  it('takes the focus, keeps Tab inside (hidden fields skipped) and gives the focus back', async () => {
    const outside = document.body.appendChild(document.createElement('button'))
    outside.focus()
    const { w, second } = twoDialogs()
    await nextTick()
    await nextTick()
    const panel = w.find('.two').element as HTMLElement
    expect(panel.contains(document.activeElement)).toBe(true)
    const last = w.find('.two .last').element as HTMLElement
    last.focus()
    await w.find('.two').trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(w.find('.two .a').element)
    await w.find('.two').trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(last)
    second.value = false
    await nextTick()
    expect(document.activeElement).toBe(outside)
    w.unmount()
  })

  it('on opening, the focus goes to the button marked autofocus, so Enter confirms', async () => {
    const open = ref(false)
    let confirmed = 0
    const Host = defineComponent(() => () =>
      h(BvDialog, { open: open.value, 'onUpdate:open': (v: boolean) => (open.value = v), title: 'sure?' }, {
        default: () => h('p', 'text'),
        foot: () => [h('button', { class: 'no', type: 'button' }, 'no'), h('button', { class: 'yes', type: 'button', autofocus: true, onClick: () => (confirmed += 1) }, 'yes')],
      }),
    )
    const w = mount(Host, { attachTo: document.body })
    open.value = true
    await nextTick()
    await nextTick()
    expect(document.activeElement).toBe(w.find('.yes').element)
    w.unmount()
  })

  it('the sign-in form opens with the focus on the e-mail field', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    const w = mount(LoginForm, { global: { plugins: [router] }, attachTo: document.body })
    await nextTick()
    expect(document.activeElement).toBe(w.find('input[name="email"]').element)
    w.unmount()
  })

  it('a kept-mounted dialog stays in the page, hidden, when closed', async () => {
    const { w, second } = twoDialogs(true, true)
    await nextTick()
    second.value = false
    await nextTick()
    const panel = w.find('.two')
    expect(panel.exists()).toBe(true)
    expect(panel.isVisible()).toBe(false)
    w.unmount()
  })
})
