// AppStore: the page's one global reactive state, with its operations and the
// badge counters. A Pinia setup store: components call useAppStore(); code
// outside components uses the AppStore handle, which always refers to the
// store of the active Pinia (a test that installs a fresh Pinia starts from
// the initial state). The badge polling timer belongs to the store, so it
// ends with it.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { fetchOverviewBadges } from '@/api/overview'
import { hasToken } from '@/api/token-store'
import { isDesktopShell } from '@/host/bridge'
import { asCount } from '@/lib/badge'
import { storeHandle } from '@/store/handle'
import { Timings } from '@/timings'
import type { Account, Badges } from '@/types/account'
import type { StoreAgent, StoreConvState, StoreConversation, StoreRoom, StreamLinkStatus } from '@/types/store'

const ME_KEY = 'bv_me'

const zeroBadges = (): Badges => ({ unread_message: 0, pending_approval: 0, contact_request: 0 })

/** A count as a number: 0 when absent, not a number, a boolean or empty. */
export { asCount }

const isMuted = (c: StoreConversation | null | undefined): boolean => Boolean(c?.conversation_info?.muted)
const agentIdOf = (c: StoreConversation | null | undefined): string => String(c?.agent_id ?? '')

export const useAppStore = defineStore('AppStore', () => {
  const me = ref<Account | null>(null)
  const agents = ref<StoreAgent[]>([])
  const conversations = ref<StoreConversation[]>([])
  const activeAgent = ref<StoreAgent | null>(null)
  const activeThread = ref<StoreConversation | null>(null)
  const focusThreadId = ref('')
  const messages = ref<unknown[]>([])
  const convMessages = ref<Record<string, unknown[]>>({})
  const convState = ref<Record<string, StoreConvState>>({})
  const convError = ref<Record<string, string>>({})
  const rooms = ref<StoreRoom[]>([])
  const activeRoom = ref<StoreRoom | null>(null)
  const roomMessages = ref<unknown[]>([])
  const badges = ref<Badges>(zeroBadges())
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
    resetConversationCaches()
  }

  /** The sign-out reset. */
  function resetStore(): void {
    me.value = null
    resetSessionData()
    badges.value = zeroBadges()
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
      const rec: unknown = JSON.parse(window.localStorage.getItem(ME_KEY) || 'null')
      if (rec && typeof rec === 'object') {
        const id = (rec as Account).id
        if (id !== undefined && id !== null && id !== '') me.value = rec as Account
      }
    } catch {
      // storage and parse failures are ignored
    }
  }

  function replaceAgentConversations(agentId: string | number | null | undefined, list: StoreConversation[] | null | undefined): void {
    if (!agentId) return
    const id = String(agentId)
    const others = conversations.value.filter((c) => agentIdOf(c) !== id)
    const fresh = (Array.isArray(list) ? list : []).map((c) =>
      c && (c.agent_id === undefined || c.agent_id === null || c.agent_id === '') ? { ...c, agent_id: agentId } : c,
    )
    conversations.value = [...others, ...fresh]
  }

  /** Unread total of one agent: the store's records override the given list's. */
  function agentUnreadTotal(agentId: string | number | null | undefined, list?: StoreConversation[] | null): number {
    if (!agentId) return 0
    const id = String(agentId)
    const byThread = new Map<string, StoreConversation>()
    const put = (c: StoreConversation | null | undefined) => {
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

  async function refreshBadges(): Promise<void> {
    if (!hasToken()) return
    try {
      const data = (await fetchOverviewBadges()) || {}
      badges.value = {
        unread_message: asCount(data.unread_message),
        pending_approval: asCount(data.pending_approval),
        contact_request: asCount(data.contact_request),
      }
    } catch {
      // keep the previous counters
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
    refreshBadges,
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
  try {
    window.localStorage.setItem(ME_KEY, JSON.stringify(account))
  } catch {
    // ignored
  }
}

export function removeCachedAccount(): void {
  try {
    window.localStorage.removeItem(ME_KEY)
  } catch {
    // ignored
  }
}
