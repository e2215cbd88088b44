/* eslint-disable vue/one-component-per-file -- a stand-in route and the keep-alive shell */
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import * as api from '@/api/approvals'
import type { ApprovalRecord, ApprovalStatus } from '@/types/approval'
import ApprovalsView from '@/views/approvals/ApprovalsView.vue'

vi.mock('@/api/approvals', () => ({
  listApprovals: vi.fn(),
  approvalStats: vi.fn(),
  decideApproval: vi.fn(),
  fetchBadges: vi.fn(),
}))

const Elsewhere = defineComponent({ render: () => h('div', 'elsewhere') })

// The view under the router with the frame's keep-alive, as the app mounts it.
async function mountApp(path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/approvals', component: ApprovalsView },
      { path: '/contacts', component: Elsewhere },
      { path: '/login', component: Elsewhere },
    ],
  })
  await router.push(path)
  const Shell = defineComponent({
    render: () => h(RouterView, null, { default: ({ Component }: { Component: unknown }) => h(KeepAlive, null, [Component ? h(Component as never) : null]) }),
  })
  const w = mount(Shell, { global: { plugins: [router] }, attachTo: document.body })
  return { w, router }
}

const list = vi.mocked(api.listApprovals)

describe('approvals view', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.mocked(api.approvalStats).mockResolvedValue({ pending_count: 0, approved_count: 0, rejected_count: 0 })
    vi.mocked(api.fetchBadges).mockResolvedValue({ unread_message: 0, pending_approval: 0, contact_request: 0 })
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('shows neither skeleton nor empty state for the first 300 ms of a load, then the skeleton, then the empty state', async () => {
    let answer: (v: ApprovalRecord[]) => void = () => {}
    list.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const { w } = await mountApp('/approvals')
    const seen = () => ({ skeleton: w.find('.bv-skeleton').exists(), empty: w.find('[data-role="empty"]').exists() })
    await vi.advanceTimersByTimeAsync(299)
    expect(seen()).toEqual({ skeleton: false, empty: false })
    await vi.advanceTimersByTimeAsync(1)
    expect(seen()).toEqual({ skeleton: true, empty: false })
    answer([])
    await flushPromises()
    expect(seen()).toEqual({ skeleton: false, empty: true })
    expect(w.find('[data-role="empty"]').text()).toContain('没有待处理的授权请求')
    w.unmount()
  })

  it('turns back to the pending tab when the route leaves the done tab, while kept in the background', async () => {
    list.mockImplementation(async (status: ApprovalStatus) => (status === 'approved' ? [{ id: 'd1', action: 'ls', agent_name: 'Bot' }] : []))
    const { w, router } = await mountApp('/approvals?tab=done')
    await flushPromises()
    expect(w.find('.done-row').exists()).toBe(true)
    expect(list.mock.calls.map((c) => c[0])).not.toContain('pending')

    await router.push('/contacts')
    await flushPromises()
    expect(w.text()).toContain('elsewhere')
    expect(list.mock.calls.map((c) => c[0])).toContain('pending')

    list.mockClear()
    await router.push('/approvals')
    await flushPromises()
    expect(list).not.toHaveBeenCalled() // already on pending: no second switch
    expect(w.find('.done-row').exists()).toBe(false)
    expect(w.find('[data-role="empty"]').text()).toContain('没有待处理的授权请求')
    w.unmount()
  })
})
