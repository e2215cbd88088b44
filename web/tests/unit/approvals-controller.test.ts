import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApprovalRecord } from '@/types/approval'
import { createApprovalsController, LEAVE_MS } from '@/views/approvals/approvals-controller'
import { badgeStore } from './badge-store'

class Failure extends Error {
  constructor(message: string, public code = 'fail') {
    super(message)
  }
}

function fixture(pending: ApprovalRecord[], stats = { pending_count: pending.length, approved_count: 1, rejected_count: 2 }) {
  const service = { pending: pending.slice(), stats: { ...stats }, badges: { unread_message: 4, pending_approval: pending.length, contact_request: 1 } }
  const api = {
    listApprovals: vi.fn(async (status: string) => (status === 'pending' ? service.pending.slice() : [])),
    approvalStats: vi.fn(async () => ({ ...service.stats })),
    decideApproval: vi.fn(async (id: string | number) => {
      service.pending = service.pending.filter((a) => a.id !== id)
      service.stats.pending_count = service.pending.length
    }),
    fetchBadges: vi.fn(async () => ({ ...service.badges })),
  }
  const store = badgeStore()
  const deps = { api, store, onUnauthorized: vi.fn(), clearAttention: vi.fn(), replaceTab: vi.fn() }
  const c = createApprovalsController(deps)
  return { c, api, store, deps, service }
}

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve()
}

describe('approvals controller', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('keeps the badge in step as approvals arrive, are decided here and elsewhere', async () => {
    const { c, store, deps, service } = fixture([{ id: 'a1', remain_seconds: 60 }, { id: 'a2', remain_seconds: 60 }])
    await c.refresh()
    expect([c.state.list.length, store.badges.pending_approval, c.headerPending.value]).toEqual([2, 2, 2])
    expect(store.badges.unread_message).toBe(4)

    // A live arrival: the dispatcher has already raised the badge by one.
    service.pending.unshift({ id: 'a3', remain_seconds: 600 })
    service.stats.pending_count = 3
    store.badges = { ...store.badges, pending_approval: 3 }
    c.onApprovalChanged({ type: 'approval_new', approval: { id: 'a3', remain_seconds: 600 }, approval_id: 'a3', status: 'pending' })
    c.onApprovalChanged({ type: 'approval_new', approval: { id: 'a3', remain_seconds: 600 }, approval_id: 'a3', status: 'pending' })
    await flush()
    expect(c.state.list.map((r) => r.id)).toEqual(['a3', 'a1', 'a2'])
    expect(store.badges.pending_approval).toBe(3)

    // Approved here: the card fades, then leaves, and the badge falls.
    await c.approve(c.state.list[1])
    expect(c.state.list[1]._leaving).toBe(true)
    expect(c.headerPending.value).toBe(2)
    await vi.advanceTimersByTimeAsync(LEAVE_MS)
    expect(c.state.list.map((r) => r.id)).toEqual(['a3', 'a2'])
    expect(store.badges.pending_approval).toBe(2)
    expect(c.toast.value).toBe('已批准')

    // Decided elsewhere; then an unknown id only reloads the statistics.
    service.pending = service.pending.filter((a) => a.id !== 'a3')
    service.stats.pending_count = 1
    c.onApprovalChanged({ type: 'approval_decided', approval: null, approval_id: 'a3', status: 'approved' })
    await vi.advanceTimersByTimeAsync(LEAVE_MS)
    expect(store.badges.pending_approval).toBe(1)
    const statsCalls = deps.api.approvalStats.mock.calls.length
    c.onApprovalChanged({ type: 'approval_decided', approval: null, approval_id: 'zz', status: 'approved' })
    await flush()
    expect(deps.api.approvalStats.mock.calls.length).toBe(statsCalls + 1)
    expect(c.state.list.map((r) => r.id)).toEqual(['a2'])

    // The last one: the badge reaches 0 and the window's attention request is withdrawn.
    await c.reject(c.state.list[0])
    await vi.advanceTimersByTimeAsync(LEAVE_MS)
    expect(store.badges.pending_approval).toBe(0)
    expect(deps.clearAttention).toHaveBeenCalledTimes(1)
    expect(deps.api.decideApproval).toHaveBeenLastCalledWith('a2', false)
  })

  it('the service count wins over a shorter local list; the fix-up fills a zero badge', async () => {
    const { c, store, service } = fixture([{ id: 'a1', remain_seconds: 9 }], { pending_count: 7, approved_count: 0, rejected_count: 0 })
    service.badges.pending_approval = 0
    await c.refresh()
    // stats said 7 but the badges answer (0) came last; the fix-up sets the list length.
    expect(store.badges.pending_approval).toBe(1)
    await c.loadStats()
    expect([store.badges.pending_approval, c.state.stats.pending_count]).toEqual([7, 7])
  })

  it('a failed decision shows the service text, is not counted as timed out, and stays disabled until the next load', async () => {
    const { c, api } = fixture([{ id: 'a1', remain_seconds: 60 }])
    await c.refresh()
    api.decideApproval.mockRejectedValueOnce(new Failure('审批已处理'))
    const rec = c.state.list[0]
    await c.approve(rec)
    expect([rec._error, rec._busy, rec._errorText, c.toast.value]).toEqual([true, false, '审批已处理', '审批已处理'])
    expect(rec._remain).toBe(60)
    c.start()
    await vi.advanceTimersByTimeAsync(3000)
    expect(rec._remain).toBe(60) // a failed card does not count down
    c.stop()
    expect('retry' in c).toBe(false)
    await c.approve(rec)
    await c.reject(rec)
    expect(api.decideApproval).toHaveBeenCalledTimes(1)
    await c.loadList()
    expect(c.state.list[0]._error).toBe(false)
    await c.approve(c.state.list[0])
    expect(api.decideApproval).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['approve', true, '批准失败'],
    ['reject', false, '拒绝失败'],
  ] as const)('a failed %s without text falls back to its fixed text', async (_name, approve, text) => {
    const { c, api } = fixture([{ id: 'a1', remain_seconds: 60 }])
    await c.loadList()
    api.decideApproval.mockRejectedValueOnce(new Error(''))
    await (approve ? c.approve(c.state.list[0]) : c.reject(c.state.list[0]))
    expect([c.state.list[0]._errorText, c.toast.value]).toEqual([text, text])
  })

  it('a load dropped because the tab changed leaves loading to the load that replaced it', async () => {
    const { c, api } = fixture([{ id: 'a1', remain_seconds: 60 }])
    const held: Array<(v: never[]) => void> = []
    api.listApprovals.mockImplementation(() => new Promise((resolve) => held.push(resolve as (v: never[]) => void)))
    void c.loadList() // pending
    c.switchTab('done') // three lists
    expect(held).toHaveLength(4)
    held[0]([]) // the pending answer arrives late and is dropped
    await flush()
    expect([c.state.loading, c.state.tab]).toEqual([true, 'done'])
    for (const r of held.slice(1)) r([])
    await flush()
    expect(c.state.loading).toBe(false)
  })

  it('demonstration items send nothing; "unauthorized" signs out without a message', async () => {
    const { c, api, deps } = fixture([{ id: 'demo-1', remain_seconds: 60 }, { id: 'a2', remain_seconds: 60 }])
    await c.loadList()
    await c.approve(c.state.list[0])
    expect(api.decideApproval).not.toHaveBeenCalled()
    expect(c.toast.value).toBe('已批准')
    api.decideApproval.mockRejectedValueOnce(new Failure('x', 'unauthorized'))
    await c.approve(c.state.list[1])
    expect(deps.onUnauthorized).toHaveBeenCalledTimes(1)
    expect(c.state.list[1]._error).toBe(false)
  })

  it('list failures: error state while empty, toast while records are shown', async () => {
    const { c, api } = fixture([{ id: 'a1', remain_seconds: 60 }])
    api.listApprovals.mockRejectedValueOnce(new Error(''))
    await c.loadList()
    expect(c.state.error).toBe('加载失败')
    await c.loadList()
    expect(c.state.list.length).toBe(1)
    api.listApprovals.mockRejectedValueOnce(new Error('服务忙'))
    await c.loadList()
    expect([c.state.error, c.toast.value, c.state.list.length]).toEqual(['', '服务忙', 1])
  })

  it('the done tab ignores arrivals, and two focus events a second apart refresh once', async () => {
    const { c, api, deps } = fixture([{ id: 'a1', remain_seconds: 60 }])
    c.switchTab('done')
    expect(deps.replaceTab).toHaveBeenCalledWith('done')
    await flush()
    c.onApprovalChanged({ type: 'approval_new', approval: { id: 'n' }, approval_id: 'n', status: '' })
    expect(c.state.list).toEqual([])
    expect(c.headerPending.value).toBe(c.state.stats.pending_count)
    expect(c.doneCount.value).toBe(3)
    const before = api.fetchBadges.mock.calls.length
    c.onFocus(10_000)
    c.onFocus(11_000)
    c.onFocus(12_500)
    expect(api.fetchBadges.mock.calls.length).toBe(before + 2)
  })
})
