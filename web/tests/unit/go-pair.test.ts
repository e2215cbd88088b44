import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import App from '@/App.vue'
import { createAppRouter } from '@/router/index'
import { AppStore } from '@/store/app-store'
import { conv } from './conv-fakes'
import { installShell, removeShell } from './shell-stub'

// An agent that has no gateway key yet, with one conversation the service lists.
const unpaired = { id: 'agt-9', name: 'Hermes', status: 1, gateway_key: '' }
const answer = (data: unknown) => new Response(JSON.stringify({ code: 'success', data }))

beforeEach(() => {
  vi.stubGlobal('IntersectionObserver', class { observe() {} disconnect() {} })
  vi.stubGlobal('fetch', async (url: string) =>
    /\/agents\/agt-9\/conversations(\?|$)/.test(String(url)) ? answer({ list: [conv('td-p', { agent_id: unpaired.id })] }) : answer({}),
  )
  localStorage.setItem('bv_token', 'T')
  installShell()
})
afterEach(() => {
  AppStore.activeAgent = null
  vi.unstubAllGlobals()
  localStorage.clear()
  document.body.innerHTML = ''
  removeShell()
})

async function openMessages() {
  const router = createAppRouter(createMemoryHistory())
  await router.push('/messages')
  await router.isReady()
  const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  AppStore.activeAgent = unpaired
  await vi.waitFor(() => expect(w.find('.conv-shell .cs-pair-link').exists()).toBe(true), { timeout: 30_000 })
  return { w, router }
}

describe('"去配对" on an unpaired agent', () => {
  it.each(['card', 'focus'] as const)('in the %s: the click opens the contacts page and nothing full screen', async (mode) => {
    const { w, router } = await openMessages()
    if (mode === 'focus') {
      await w.find('.conv-shell.card').trigger('mousedown') // a press on the card opens it full screen
      await vi.waitFor(() => expect(w.find('.conv-shell.focus').exists()).toBe(true), { timeout: 30_000 })
    }
    const link = w.find(`.conv-shell.${mode} .cs-pair-link`)
    expect(link.text()).toBe('去配对')
    // A person's click: the press, then the click on the same link.
    await link.trigger('mousedown')
    if (mode === 'card') expect(w.find('.conv-shell.focus').exists()).toBe(false) // the press on the link opens no card
    await link.trigger('click')
    await flushPromises()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/contacts'), { timeout: 30_000 })
    w.unmount()
  })
})
