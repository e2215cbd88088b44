// ApprovalsController: the state of the approvals tab (lists, statistics,
// countdowns, decisions) and the pending-approval badge it keeps in step.
// Runs on the page's event loop; timers are the one-second countdown, the
// 200 ms fade of a decided card and the toast.
import { computed, reactive } from 'vue'
import type { Badges } from '@/types/account'
import type { BadgeStore } from '@/types/store'
import type { ApprovalChangedDetail, ApprovalRecord, ApprovalStats, ApprovalStatus, HeldApproval } from '@/types/approval'
import { useToast } from '@/composables/use-toast'
import { decorate, isDisabled, joinDecided, tick } from './approval-format'

export type ApprovalTab = 'pending' | 'done'

export interface ApprovalsApi {
  listApprovals(status: ApprovalStatus): Promise<ApprovalRecord[]>
  approvalStats(): Promise<Record<string, unknown>>
  decideApproval(id: string | number, approve: boolean): Promise<void>
  fetchBadges(): Promise<Badges>
}

export interface ApprovalsDeps {
  api: ApprovalsApi
  store: BadgeStore
  /** An "unauthorized" answer: clear the token and go to sign-in. */
  onUnauthorized: () => void
  clearAttention: () => void
  /** Replace the route's query with {tab: "done"} or none. */
  replaceTab: (tab: ApprovalTab) => void
}

export const LEAVE_MS = 200
export const TICK_MS = 1000
export const TOAST_MS = 1800
export const FOCUS_GAP_MS = 2000

const count = (v: unknown) => {
  const n = typeof v === 'boolean' || v === null || v === '' ? NaN : Number(v)
  return Number.isFinite(n) ? n : 0
}

export const isUnauthorized = (e: unknown) => Boolean(e && typeof e === 'object' && (e as { code?: unknown }).code === 'unauthorized')
export const errorText = (e: unknown, fallback: string) => {
  const m = e && typeof e === 'object' ? (e as { message?: unknown }).message : undefined
  return typeof m === 'string' && m ? m : fallback
}

type ApprovalsState = {
  tab: ApprovalTab
  loading: boolean
  error: string
  list: HeldApproval[]
  stats: ApprovalStats
}

// The list load of the open tab: the pending records (the badge follows
// them), or the decided ones of the three finished states joined. Only the
// latest load's answer is kept, and only while its tab is still open; an
// older load whose result is dropped leaves `loading` to the one that
// replaced it. A failure shows as a toast over a held list, else as the
// page's error.
function listLoader(
  deps: ApprovalsDeps,
  state: ApprovalsState,
  parts: { handled: (e: unknown) => boolean; showToast: (t: string) => void; setPendingBadge: (n: number) => void },
) {
  const { handled, showToast, setPendingBadge } = parts
  let listSeq = 0

  async function loadList() {
    const tab = state.tab
    const seq = ++listSeq
    const current = () => seq === listSeq && state.tab === tab
    state.loading = true
    state.error = ''
    try {
      if (tab === 'pending') {
        const list = (await deps.api.listApprovals('pending')).map((r) => decorate(r))
        if (!current()) return
        state.list = list
        setPendingBadge(list.length)
      } else {
        const [approved, rejected, expired] = await Promise.all([
          deps.api.listApprovals('approved'),
          deps.api.listApprovals('rejected'),
          deps.api.listApprovals('expired'),
        ])
        if (!current()) return
        state.list = joinDecided({ approved, rejected, expired })
      }
    } catch (e) {
      if (handled(e) || !current()) return
      const msg = errorText(e, '加载失败')
      if (state.list.length) showToast(msg)
      else state.error = msg
    } finally {
      if (seq === listSeq) state.loading = false
    }
  }

  return loadList
}

export function createApprovalsController(deps: ApprovalsDeps) {
  const state = reactive({
    tab: 'pending' as ApprovalTab,
    loading: false,
    error: '',
    list: [] as HeldApproval[],
    stats: { pending_count: 0, approved_count: 0, rejected_count: 0 } as ApprovalStats,
  })
  const toast = useToast(TOAST_MS)
  const showToast = toast.show
  let tickTimer: ReturnType<typeof setInterval> | null = null
  let lastFocusRefresh = -Infinity
  const leaveTimers = new Set<ReturnType<typeof setTimeout>>()

  const doneCount = computed(() => state.stats.approved_count + state.stats.rejected_count)
  const localPending = () => (state.tab === 'pending' ? state.list.filter((r) => !r._leaving).length : 0)
  const headerPending = computed(() => (state.tab === 'pending' ? localPending() : state.stats.pending_count))

  function setPendingBadge(n: number) {
    state.stats.pending_count = n
    deps.store.setBadgeCount('pending_approval', n)
  }

  // Each step that fails with "unauthorized" ends here, silently.
  function handled(e: unknown): boolean {
    if (!isUnauthorized(e)) return false
    deps.onUnauthorized()
    return true
  }

  const loadList = listLoader(deps, state, { handled, showToast, setPendingBadge })

  async function loadStats() {
    try {
      const s = await deps.api.approvalStats()
      state.stats.approved_count = count(s.approved_count)
      state.stats.rejected_count = count(s.rejected_count)
      setPendingBadge(Math.max(count(s.pending_count), localPending()))
    } catch (e) {
      handled(e)
    }
  }

  async function loadBadges() {
    try {
      deps.store.setBadges(await deps.api.fetchBadges())
    } catch (e) {
      handled(e)
    }
  }

  async function refresh() {
    await Promise.all([loadList(), loadStats(), loadBadges()])
    const shown = count(deps.store.badges.pending_approval)
    if (state.tab === 'pending' && state.list.length && !shown) setPendingBadge(state.list.length)
  }

  function switchTab(t: ApprovalTab, fromRoute = false) {
    if (t === state.tab) return
    state.tab = t
    state.list = []
    state.error = ''
    if (!fromRoute) deps.replaceTab(t)
    void loadList()
    void loadStats()
  }

  /** Fades the record out, then drops it; on the pending tab the badge follows the list. */
  function removeRecord(id: string) {
    const rec = state.list.find((r) => String(r.id) === id)
    if (!rec) return
    rec._leaving = true
    const timer = setTimeout(() => {
      leaveTimers.delete(timer)
      state.list = state.list.filter((r) => r !== rec)
      if (state.tab === 'pending') {
        setPendingBadge(state.list.length)
        if (state.list.length === 0) deps.clearAttention()
      }
    }, LEAVE_MS)
    leaveTimers.add(timer)
  }

  async function decide(rec: HeldApproval, approve: boolean) {
    if (isDisabled(rec)) return
    rec._busy = true
    const id = String(rec.id ?? '')
    try {
      if (!id.startsWith('demo-')) await deps.api.decideApproval(id, approve)
      showToast(approve ? '已批准' : '已拒绝')
      removeRecord(id)
      void loadStats()
    } catch (e) {
      rec._busy = false
      if (handled(e)) return
      // The card keeps the service's text and stays disabled until the next list load.
      const text = errorText(e, approve ? '批准失败' : '拒绝失败')
      rec._error = true
      rec._errorText = text
      showToast(text)
    }
  }

  function onApprovalChanged(detail: ApprovalChangedDetail | null | undefined) {
    if (!detail) return
    if (detail.type === 'approval_new') {
      const a = detail.approval
      if (a && typeof a === 'object' && state.tab === 'pending' && !state.list.some((r) => String(r.id) === String(a.id))) {
        state.list = [decorate(a), ...state.list]
      }
      void loadStats()
    } else if (detail.type === 'approval_decided') {
      const id = detail.approval_id ? String(detail.approval_id) : ''
      if (!id) return
      removeRecord(id)
      void loadStats()
    }
  }

  function onFocus(nowMs: number) {
    if (nowMs - lastFocusRefresh < FOCUS_GAP_MS) return
    lastFocusRefresh = nowMs
    void refresh()
  }

  function start() {
    if (!tickTimer) tickTimer = setInterval(() => tick(state.list), TICK_MS)
  }

  function stop() {
    if (tickTimer) clearInterval(tickTimer)
    tickTimer = null
    toast.clear()
    for (const t of leaveTimers) clearTimeout(t)
    leaveTimers.clear()
  }

  return {
    state,
    toast: toast.text,
    doneCount,
    headerPending,
    loadList,
    loadStats,
    refresh,
    switchTab,
    approve: (r: HeldApproval) => decide(r, true),
    reject: (r: HeldApproval) => decide(r, false),
    onApprovalChanged,
    onFocus,
    showToast,
    start,
    stop,
  }
}

export type ApprovalsController = ReturnType<typeof createApprovalsController>
