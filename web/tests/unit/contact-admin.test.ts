import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ContactAdminView from '@/views/contact-admin/ContactAdminView.vue'

const Stand = defineComponent({ render: () => h('div') })

async function openAt(paths: string[]) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/me', component: Stand },
      { path: '/messages', component: Stand },
      { path: '/contact-admin', component: ContactAdminView },
    ],
  })
  for (const p of paths) await router.push(p)
  const w = mount(ContactAdminView, { global: { plugins: [router] } })
  return { w, router }
}

describe('administrator page "← 返回"', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    ['opened directly (one history entry): goes to /me', 1, ['/contact-admin'], '/me'],
    ['opened from another page: goes back one step', 2, ['/messages', '/contact-admin'], '/messages'],
  ])('%s', async (_name, length, paths, want) => {
    vi.spyOn(window.history, 'length', 'get').mockReturnValue(length)
    const { w, router } = await openAt(paths)
    const back = w.find('.admin-back')
    expect(back.text()).toBe('← 返回')
    await back.trigger('click')
    await flushPromises()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe(want), { timeout: 30_000 })
  })
})
