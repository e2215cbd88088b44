// The sidebar's lists as the store loads them, and their recovery after an
// outage: a failed list is loaded again when the live stream connects or the
// browser is back online, a list that loaded or is loading is left alone.
import { describe, expect, it, vi } from 'vitest'
import { effectScope, reactive, ref } from 'vue'
import { listRooms } from '@/api/rooms'
import { fetchBadges, listSidebarAgents } from '@/api/sidebar'
import type { ListLoad, SidebarList } from '@/types/store'
import { failedLists, useListRecovery } from '@/views/messages/sidebar/list-recovery'

vi.mock('@/api/sidebar', () => ({ listSidebarAgents: vi.fn(), fetchBadges: vi.fn() }))
vi.mock('@/api/rooms', () => ({ listRooms: vi.fn() }))
// The test setup has loaded the store with the real requests already.
vi.resetModules()
const { AppStore } = await import('@/store/app-store')

const down = new Error('service unreachable')
const agent = (id: string) => ({ id, name: id })
const room = (id: string) => ({ id, type: 1, title: id })

/** A promise with its resolve function, to answer a request when the test says so. */
function pending<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

describe('the store loads the sidebar lists', () => {
  it('keeps the records and marks the list failed on a failure, clears the mark on the next success', async () => {
    vi.mocked(listSidebarAgents).mockResolvedValueOnce([agent('a1')])
    expect(await AppStore.loadAgents()).toBeNull()
    vi.mocked(listSidebarAgents).mockRejectedValueOnce(down)
    expect(await AppStore.loadAgents()).toBe(down)
    expect(AppStore.agents.map((a) => a.id)).toEqual(['a1'])
    expect(AppStore.listLoads.agents).toEqual({ loading: false, failed: true })
    expect(AppStore.listLoads.rooms).toEqual({ loading: false, failed: false })

    vi.mocked(listRooms).mockRejectedValueOnce(down)
    await AppStore.loadRooms()
    expect(AppStore.listLoads.rooms.failed).toBe(true)
    vi.mocked(listRooms).mockResolvedValueOnce({ list: [room('r1')] })
    await AppStore.loadRooms()
    expect([AppStore.rooms.map((r) => r.id), AppStore.listLoads.rooms]).toEqual([['r1'], { loading: false, failed: false }])
  })

  it('keeps the answer of the later of two loads running at once', async () => {
    const first = pending<{ list: ReturnType<typeof room>[] }>()
    vi.mocked(listRooms).mockReturnValueOnce(first.promise)
    vi.mocked(listRooms).mockResolvedValueOnce({ list: [room('new')] })
    const older = AppStore.loadRooms()
    expect(AppStore.listLoads.rooms.loading).toBe(true)
    await AppStore.loadRooms()
    first.resolve({ list: [room('old')] })
    await older
    expect(AppStore.rooms.map((r) => r.id)).toEqual(['new'])
  })

  it('is the one writer of the badge counters', async () => {
    vi.mocked(fetchBadges).mockResolvedValueOnce({ unread_message: 1, pending_approval: 2, contact_request: 3 })
    await AppStore.loadBadges()
    AppStore.setBadgeCount('pending_approval', 5)
    expect(AppStore.badges).toEqual({ unread_message: 1, pending_approval: 5, contact_request: 3 })
    vi.mocked(fetchBadges).mockResolvedValueOnce(null)
    await AppStore.loadBadges()
    expect(AppStore.badges.pending_approval).toBe(5)
  })
})

describe('recovery of failed sidebar lists', () => {
  const load = (failed: boolean, loading = false): ListLoad => ({ failed, loading })

  it.each<[string, Record<SidebarList, ListLoad>, SidebarList[]]>([
    ['nothing failed', { agents: load(false), rooms: load(false) }, []],
    ['both failed', { agents: load(true), rooms: load(true) }, ['agents', 'rooms']],
    ['one failed', { agents: load(true), rooms: load(false) }, ['agents']],
    ['a failed list loading again is left alone', { agents: load(true, true), rooms: load(true) }, ['rooms']],
  ])('%s', (_name, loads, expected) => {
    expect(failedLists(loads)).toEqual(expected)
  })

  function harness() {
    const loads = reactive<Record<SidebarList, ListLoad>>({ agents: load(true), rooms: load(false) })
    const status = ref('idle')
    const reload = { agents: vi.fn(), rooms: vi.fn() }
    const scope = effectScope()
    const stop = scope.run(() => useListRecovery(() => loads, reload, () => status.value))!
    return { loads, status, reload, stop, scope }
  }
  const settle = () => new Promise((r) => setTimeout(r, 0))

  it('loads the failed lists again when the live stream connects, not while it reconnects', async () => {
    const h = harness()
    h.status.value = 'reconnecting'
    await settle()
    expect(h.reload.agents).not.toHaveBeenCalled()
    h.status.value = 'connected'
    await settle()
    expect([h.reload.agents.mock.calls.length, h.reload.rooms.mock.calls.length]).toEqual([1, 0])
    h.scope.stop()
  })

  it('loads the failed lists again when the browser is back online, and no more once stopped', async () => {
    const h = harness()
    h.loads.rooms.failed = true
    window.dispatchEvent(new Event('online'))
    expect([h.reload.agents.mock.calls.length, h.reload.rooms.mock.calls.length]).toEqual([1, 1])
    h.loads.agents.failed = false
    h.loads.rooms.failed = false
    window.dispatchEvent(new Event('online'))
    expect(h.reload.agents).toHaveBeenCalledTimes(1)
    h.stop()
    h.loads.agents.failed = true
    window.dispatchEvent(new Event('online'))
    h.status.value = 'connected'
    await settle()
    expect(h.reload.agents).toHaveBeenCalledTimes(1)
    h.scope.stop()
  })
})
