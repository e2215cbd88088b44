import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import App from '@/App.vue'
import { badgeLabel } from '@/lib/badge'
import { applyTheme } from '@/composables/theme'
import { createAppRouter } from '@/router/index'
import { AppStore } from '@/store/app-store'
import { UpdateStore } from '@/store/update-store'
import { installShell, removeShell } from './shell-stub'

async function mountAt(path: string) {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  await router.isReady()
  const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { w, router }
}

beforeEach(() => {
  vi.stubGlobal('fetch', async () => new Response('{"code":"success","data":{}}'))
  localStorage.setItem('bv_token', 'T')
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
  removeShell()
})

describe('application frame', () => {
  it('shows the tab bar except on sign-in and share pages, and mirrors the section', async () => {
    const { w, router } = await mountAt('/approvals')
    expect(w.find('.bv-tabbar').exists()).toBe(true)
    expect(AppStore.section).toBe('审批')
    expect(w.find('.bv-titlebar-section').text()).toBe('· 审批')
    await router.push('/s/abc')
    await flushPromises()
    expect(w.find('.bv-tabbar').exists()).toBe(false)
    expect(AppStore.section).toBe('分享')
    await router.push('/nowhere') // no route: an empty frame with the tab bar
    await flushPromises()
    expect(w.find('.bv-tabbar').exists()).toBe(true)
    expect(AppStore.section).toBe('Brivane')
    w.unmount()
  })

  it('shows a toast text for 1.8 s, ignoring blank and non-text details', async () => {
    const { w } = await mountAt('/messages')
    vi.useFakeTimers()
    const toast = () => w.find('.bv-global-toast')
    window.dispatchEvent(new CustomEvent('bv-toast', { detail: '   ' }))
    window.dispatchEvent(new CustomEvent('bv-toast', { detail: 42 }))
    await w.vm.$nextTick()
    expect(toast().classes()).not.toContain('show')
    window.dispatchEvent(new CustomEvent('bv-toast', { detail: '  已保存 ' }))
    await w.vm.$nextTick()
    expect(toast().text()).toBe('已保存')
    vi.advanceTimersByTime(1000)
    window.dispatchEvent(new CustomEvent('bv-toast', { detail: '再一次' })) // restarts the time
    vi.advanceTimersByTime(1799)
    await w.vm.$nextTick()
    expect(toast().classes()).toContain('show')
    expect(toast().text()).toBe('再一次')
    vi.advanceTimersByTime(1)
    await w.vm.$nextTick()
    expect(toast().classes()).not.toContain('show')
    w.unmount()
  })

  it('shows tab badges as numbers, "99+" above 99', async () => {
    expect([0, 5, 99, 100, 150].map(badgeLabel)).toEqual(['', '5', '99', '99+', '99+'])
    const { w } = await mountAt('/messages')
    AppStore.rooms = [{ id: 'r', type: 1, unread_count: 150 }]
    AppStore.setBadges({ unread_message: 0, pending_approval: 3, contact_request: 0 })
    await w.vm.$nextTick()
    const badges = w.findAll('.bv-tab-badge').map((b) => b.text())
    expect(badges).toEqual(['99+', '3'])
    AppStore.rooms = []
    w.unmount()
  })

  it('shows the cached account\'s initial on the "me" tab on a first load of any tab', async () => {
    for (const path of ['/approvals', '/contacts']) {
      AppStore.me = null
      localStorage.setItem('bv_me', JSON.stringify({ id: 'acc_1', name: '演示用户' }))
      const { w } = await mountAt(path)
      expect(w.find('.bv-tab[data-tab="me"] .bv-avatar-initial').text()).toBe('演')
      w.unmount()
    }
    AppStore.me = null
  })

  it('tells the host its theme once it has drawn, and every theme after', async () => {
    applyTheme(true)
    const shell = installShell()
    const themes: unknown[] = []
    shell.window.setTheme = async (theme: unknown) => void themes.push(theme)
    const { w } = await mountAt('/messages')
    expect(themes).toEqual([])
    await vi.waitFor(() => expect(themes).toEqual(['dark']), { timeout: 30_000 })
    applyTheme(false)
    await vi.waitFor(() => expect(themes).toEqual(['dark', 'light']), { timeout: 30_000 })
    w.unmount()
  })

  it('listens to navigate, update_state and toasts before start-up awaits anything, and stops on unmount', async () => {
    const pending = () => new Promise<never>(() => {}) // start-up never gets past its first await
    const shell = installShell()
    Object.assign(shell.window, { setBackgroundColor: pending, isMaximized: pending })
    const router = createAppRouter(createMemoryHistory())
    await router.push('/messages')
    await router.isReady()
    const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    const frameEvents = ['navigate', 'update_state', 'window_resized']
    expect([...shell.listeners.keys()]).toEqual(expect.arrayContaining(frameEvents))
    shell.emit('update_state', { stage: 'available', version: '2.0' })
    shell.emit('navigate', { to: '/contact-admin' })
    window.dispatchEvent(new CustomEvent('bv-toast', { detail: '已复制' }))
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/contact-admin'), { timeout: 15_000 })
    expect(UpdateStore.dialogVisible).toBe(true)
    expect(w.find('.bv-global-toast').text()).toBe('已复制')
    w.unmount()
    await flushPromises()
    expect(frameEvents.filter((e) => shell.listeners.has(e))).toEqual([])
    const push = vi.spyOn(router, 'push')
    shell.emit('navigate', { to: '/me' }) // nobody listens any more
    await flushPromises()
    expect(push).not.toHaveBeenCalled()
  })
})
