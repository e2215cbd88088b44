// AppStore: the page's one global reactive state, with its operations and the
// badge counters. A Pinia setup store: components call useAppStore(); code
// outside components uses the AppStore handle, which always refers to the
// store of the active Pinia (a test that installs a fresh Pinia starts from
// the initial state). The badge polling timer belongs to the store, so it
// ends with it.
// The store loads the sidebar's agents and rooms and the badge counters
// itself, and is the only writer of `badges`: the counters are read-only
// outside, and every change goes through `setBadges` or `setBadgeCount`.
// Of two loads of the same list running at once, only the later one's
// answer is kept.
import { defineStore } from 'pinia'
import { computed, ref, type Ref } from 'vue'
import { fetchOverviewBadges } from '@/api/overview'
import { listRooms } from '@/api/rooms'
import { fetchBadges, listSidebarAgents } from '@/api/sidebar'
import { hasToken } from '@/api/token-store'
import { isDesktopShell } from '@/host/bridge'
import { asCount } from '@/lib/badge'
import { readCachedAccountText, removeCachedAccountText, storeCachedAccountText } from '@/lib/plain-storage'
import { storeHandle } from '@/store/handle'
import { Timings } from '@/timings'
import type { Account, Badges } from '@/types/account'
import type { ConvMessage, ConvState, Conversation } from '@/types/conversation'
import type { AgentRecord } from '@/types/messages-view'
import type { RoomMessageItem, RoomRecord } from '@/types/room'
import type { ListLoad, SidebarList, StreamLinkStatus } from '@/types/store'

const zeroBadges = (): Badges => ({ unread_message: 0, pending_approval: 0, contact_request: 0 })

/** A count as a number: 0 when absent, not a number, a boolean or empty. */
export { asCount }

const idleLoad = (): ListLoad => ({ loading: false, failed: false })

const isMuted = (c: Conversation | null | undefined): boolean => Boolean(c?.conversation_info?.muted)
const agentIdOf = (c: Conversation | null | undefined): string => String(c?.agent_id ?? '')

// The badge counters: read-only outside (`badges`), changed only through
// setBadges / setBadgeCount and the two loads. Outside the desktop shell
// (where the host pushes them) they are polled, once per store.
function useBadgeCounters() {
  const badgeCounts = ref<Badges>(zeroBadges())
  const badges = computed<Badges>(() => badgeCounts.value)

  /** Replaces the counters whole. */
  function setBadges(next: Badges): void {
    badgeCounts.value = { ...next }
  }

  /** Sets one counter, the others unchanged. */
  function setBadgeCount(key: keyof Badges, count: number): void {
    badgeCounts.value = { ...badgeCounts.value, [key]: count }
  }

  async function refreshBadges(): Promise<void> {
    if (!hasToken()) return
    try {
      const data = (await fetchOverviewBadges()) || {}
      setBadges({
        unread_message: asCount(data.unread_message),
        pending_approval: asCount(data.pending_approval),
        contact_request: asCount(data.contact_request),
      })
    } catch {
      // keep the previous counters
    }
  }

  /** GET /badges: the answer replaces the counters (a null answer keeps them). Resolves with the failure, or null. */
  async function loadBadges(): Promise<unknown> {
    try {
      const data = await fetchBadges()
      if (data) setBadges(data as Badges)
      return null
    } catch (e) {
      return e
    }
  }

  let badgePolling: 'off' | 'shell' | ReturnType<typeof setInterval> = 'off'

  /** Once per store; polls only outside the desktop shell (the host pushes there). */
  function startBadgePolling(): void {
    if (badgePolling !== 'off') return
    if (isDesktopShell()) {
      badgePolling = 'shell'
      return
    }
    void refreshBadges()
    badgePolling = setInterval(() => void refreshBadges(), Timings.badgePollMs)
  }

  /** Ends the polling (tests, and a store that is thrown away). */
  function stopBadgePolling(): void {
    if (badgePolling !== 'off' && badgePolling !== 'shell') clearInterval(badgePolling)
    badgePolling = 'off'
  }

  return {
    badges,
    setBadges,
    setBadgeCount,
    resetBadges: (): void => void (badgeCounts.value = zeroBadges()),
    refreshBadges,
    loadBadges,
    startBadgePolling,
    stopBadgePolling,
  }
}

// The sidebar's lists (agents, rooms) loaded by the store: `listLoads` tells
// each list's state; of two loads of one list at once, the later one's
// answer is kept.
function useSidebarLoads(agents: Ref<AgentRecord[]>, rooms: Ref<RoomRecord[]>) {
  const listLoads = ref<Record<SidebarList, ListLoad>>({ agents: idleLoad(), rooms: idleLoad() })
  const loadSeq: Record<SidebarList, number> = { agents: 0, rooms: 0 }

  /**
   * Runs one load of a sidebar list: marks it loading, stores the answer of
   * the latest load, and marks the list failed (its records kept) or not.
   * Resolves with the failure, or null (also for a load overtaken by a later one).
   */
  async function loadList<T>(list: SidebarList, fetch: () => Promise<T>, apply: (answer: T) => void): Promise<unknown> {
    const seq = ++loadSeq[list]
    listLoads.value[list].loading = true
    try {
      const answer = await fetch()
      if (seq !== loadSeq[list]) return null
      apply(answer)
      listLoads.value[list] = { loading: false, failed: false }
      return null
    } catch (e) {
      if (seq !== loadSeq[list]) return null
      listLoads.value[list] = { loading: false, failed: true }
      return e
    }
  }

  /** GET /agents into `agents`. */
  function loadAgents(): Promise<unknown> {
    return loadList('agents', listSidebarAgents, (list) => (agents.value = list))
  }

  /** GET /rooms into `rooms`. */
  function loadRooms(): Promise<unknown> {
    return loadList('rooms', listRooms, (data) => (rooms.value = Array.isArray(data?.list) ? data.list : []))
  }

  return { listLoads, loadAgents, loadRooms }
}

export const useAppStore = defineStore('AppStore', () => {
  const me = ref<Account | null>(null)
  const agents = ref<AgentRecord[]>([])
  const conversations = ref<Conversation[]>([])
  const activeAgent = ref<AgentRecord | null>(null)
  const activeThread = ref<Conversation | null>(null)
  const focusThreadId = ref('')
  const messages = ref<ConvMessage[]>([])
  const convMessages = ref<Record<string, ConvMessage[]>>({})
  const convState = ref<Record<string, ConvState>>({})
  const convError = ref<Record<string, string>>({})
  const rooms = ref<RoomRecord[]>([])
  const activeRoom = ref<RoomRecord | null>(null)
  const roomMessages = ref<RoomMessageItem[]>([])
  const { badges, setBadges, setBadgeCount, resetBadges, refreshBadges, loadBadges, startBadgePolling, stopBadgePolling } = useBadgeCounters()
  const { listLoads, loadAgents, loadRooms } = useSidebarLoads(agents, rooms)
  const streamStatus = ref<StreamLinkStatus>('idle')
  const section = ref('消息')

  function resetConversationCaches(): void {
    convMessages.value = {}
    convState.value = {}
    convError.value = {}
  }

  function resetSessionData(): void {
    agents.value = []
    conversations.value = []
    messages.value = []
    rooms.value = []
    roomMessages.value = []
    activeAgent.value = null
    activeThread.value = null
    activeRoom.value = null
    focusThreadId.value = ''
    listLoads.value = { agents: idleLoad(), rooms: idleLoad() }
    resetConversationCaches()
  }

  /** The sign-out reset. */
  function resetStore(): void {
    me.value = null
    resetSessionData()
    resetBadges()
    streamStatus.value = 'idle'
  }

  function leaveAgentSelection(): void {
    activeAgent.value = null
    activeThread.value = null
    focusThreadId.value = ''
    messages.value = []
    resetConversationCaches()
  }

  function leaveRoomSelection(): void {
    activeRoom.value = null
    roomMessages.value = []
  }

  function loadCachedAccount(): void {
    if (me.value !== null) return
    try {
      const rec: unknown = JSON.parse(readCachedAccountText() || 'null')
      if (rec && typeof rec === 'object') {
        const id = (rec as Account).id
        if (id !== undefined && id !== null && id !== '') me.value = rec as Account
      }
    } catch {
      // storage and parse failures are ignored
    }
  }

  function replaceAgentConversations(agentId: string | number | null | undefined, list: Conversation[] | null | undefined): void {
    if (!agentId) return
    const id = String(agentId)
    const others = conversations.value.filter((c) => agentIdOf(c) !== id)
    const fresh = (Array.isArray(list) ? list : []).map((c) =>
      c && (c.agent_id === undefined || c.agent_id === null || c.agent_id === '') ? { ...c, agent_id: id } : c,
    )
    conversations.value = [...others, ...fresh]
  }

  /** Unread total of one agent: the store's records override the given list's. */
  function agentUnreadTotal(agentId: string | number | null | undefined, list?: Conversation[] | null): number {
    if (!agentId) return 0
    const id = String(agentId)
    const byThread = new Map<string, Conversation>()
    const put = (c: Conversation | null | undefined) => {
      if (!c) return
      const key = String(c.thread_id || c.id || '')
      if (key) byThread.set(key, c)
    }
    for (const c of Array.isArray(list) ? list : []) put(c)
    for (const c of conversations.value) if (agentIdOf(c) === id) put(c)
    let sum = 0
    for (const c of byThread.values()) sum += isMuted(c) ? 0 : asCount(c.unread_count)
    return sum
  }

  /** The messages tab's badge: unmuted conversations plus every room. */
  function totalUnread(): number {
    let sum = 0
    for (const c of conversations.value) if (!isMuted(c)) sum += asCount(c?.unread_count)
    for (const r of rooms.value) sum += asCount(r?.unread_count)
    return sum
  }

  return {
    me,
    agents,
    conversations,
    activeAgent,
    activeThread,
    focusThreadId,
    messages,
    convMessages,
    convState,
    convError,
    rooms,
    activeRoom,
    roomMessages,
    badges,
    listLoads,
    streamStatus,
    section,
    resetConversationCaches,
    resetSessionData,
    resetStore,
    leaveAgentSelection,
    leaveRoomSelection,
    loadCachedAccount,
    replaceAgentConversations,
    agentUnreadTotal,
    totalUnread,
    setBadges,
    setBadgeCount,
    refreshBadges,
    loadBadges,
    loadAgents,
    loadRooms,
    startBadgePolling,
    stopBadgePolling,
  }
})

export type AppStoreState = ReturnType<typeof useAppStore>

/** The store of the active Pinia, for code outside components. */
export const AppStore: AppStoreState = storeHandle(useAppStore)

// The store's operations as plain functions, for the callers that import them by name.
export const resetConversationCaches = (): void => AppStore.resetConversationCaches()
export const resetSessionData = (): void => AppStore.resetSessionData()
export const resetStore = (): void => AppStore.resetStore()
export const leaveAgentSelection = (): void => AppStore.leaveAgentSelection()
export const leaveRoomSelection = (): void => AppStore.leaveRoomSelection()
export const loadCachedAccount = (): void => AppStore.loadCachedAccount()
export const replaceAgentConversations: AppStoreState['replaceAgentConversations'] = (agentId, list) =>
  AppStore.replaceAgentConversations(agentId, list)
export const agentUnreadTotal: AppStoreState['agentUnreadTotal'] = (agentId, list) => AppStore.agentUnreadTotal(agentId, list)
export const totalUnread = (): number => AppStore.totalUnread()
export const refreshBadges = (): Promise<void> => AppStore.refreshBadges()
export const startBadgePolling = (): void => AppStore.startBadgePolling()

/** Stores the account record under `bv_me` when one is given. */
export function saveCachedAccount(account: Account | null | undefined): void {
  if (!account) return
  storeCachedAccountText(JSON.stringify(account))
}

export function removeCachedAccount(): void {
  removeCachedAccountText()
}
