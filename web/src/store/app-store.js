// AppStore: the page's one global reactive state, with its operations and the
// badge counters.
import { reactive } from 'vue'
import { apiGet } from '@/api/client'
import { hasToken } from '@/api/token-store'
import { isDesktopShell } from '@/host/bridge'
import { Timings } from '@/timings'

const ZERO_BADGES = () => ({ unread_message: 0, pending_approval: 0, contact_request: 0 })

export const AppStore = reactive({
  me: null,
  agents: [],
  conversations: [],
  activeAgent: null,
  activeThread: null,
  focusThreadId: '',
  messages: [],
  convMessages: {},
  convState: {},
  convError: {},
  rooms: [],
  activeRoom: null,
  roomMessages: [],
  badges: ZERO_BADGES(),
  streamStatus: 'idle',
  section: '消息',
})

export function resetConversationCaches() {
  AppStore.convMessages = {}
  AppStore.convState = {}
  AppStore.convError = {}
}

export function resetSessionData() {
  AppStore.agents = []
  AppStore.conversations = []
  AppStore.messages = []
  AppStore.rooms = []
  AppStore.roomMessages = []
  AppStore.activeAgent = null
  AppStore.activeThread = null
  AppStore.activeRoom = null
  AppStore.focusThreadId = ''
  resetConversationCaches()
}

/** The sign-out reset. */
export function resetStore() {
  AppStore.me = null
  resetSessionData()
  AppStore.badges = ZERO_BADGES()
  AppStore.streamStatus = 'idle'
}

export function leaveAgentSelection() {
  AppStore.activeAgent = null
  AppStore.activeThread = null
  AppStore.focusThreadId = ''
  AppStore.messages = []
  resetConversationCaches()
}

export function leaveRoomSelection() {
  AppStore.activeRoom = null
  AppStore.roomMessages = []
}

const ME_KEY = 'bv_me'

export function loadCachedAccount() {
  if (AppStore.me !== null) return
  try {
    const rec = JSON.parse(window.localStorage.getItem(ME_KEY) || 'null')
    if (rec && typeof rec === 'object' && rec.id !== undefined && rec.id !== null && rec.id !== '') AppStore.me = rec
  } catch {
    // storage and parse failures are ignored
  }
}

export function saveCachedAccount(account) {
  if (!account) return
  try {
    window.localStorage.setItem(ME_KEY, JSON.stringify(account))
  } catch {
    // ignored
  }
}

export function removeCachedAccount() {
  try {
    window.localStorage.removeItem(ME_KEY)
  } catch {
    // ignored
  }
}

export function replaceAgentConversations(agentId, list) {
  if (!agentId) return
  const id = String(agentId)
  const others = AppStore.conversations.filter((c) => String(c?.agent_id ?? '') !== id)
  const fresh = (Array.isArray(list) ? list : []).map((c) =>
    c && (c.agent_id === undefined || c.agent_id === null || c.agent_id === '') ? { ...c, agent_id: agentId } : c,
  )
  AppStore.conversations = [...others, ...fresh]
}

const asCount = (v) => {
  const n = Number(v)
  return typeof v !== 'boolean' && v !== null && v !== '' && Number.isFinite(n) ? n : 0
}
const isMuted = (c) => Boolean(c?.conversation_info?.muted)

export function agentUnreadTotal(agentId, list) {
  if (!agentId) return 0
  const id = String(agentId)
  const byThread = new Map()
  const put = (c) => {
    if (!c) return
    const key = String(c.thread_id || c.id || '')
    if (!key) return
    byThread.set(key, c)
  }
  for (const c of Array.isArray(list) ? list : []) put(c)
  for (const c of AppStore.conversations) if (String(c?.agent_id ?? '') === id) put(c)
  let sum = 0
  for (const c of byThread.values()) sum += isMuted(c) ? 0 : asCount(c.unread_count)
  return sum
}

/** The messages tab's badge: unmuted conversations plus every room. */
export function totalUnread() {
  let sum = 0
  for (const c of AppStore.conversations) if (!isMuted(c)) sum += asCount(c?.unread_count)
  for (const r of AppStore.rooms) sum += asCount(r?.unread_count)
  return sum
}

export async function refreshBadges() {
  if (!hasToken()) return
  try {
    const data = (await apiGet('/overview/badges')) || {}
    AppStore.badges = {
      unread_message: asCount(data.unread_message),
      pending_approval: asCount(data.pending_approval),
      contact_request: asCount(data.contact_request),
    }
  } catch {
    // keep the previous counters
  }
}

let badgePollingStarted = false

/** Once per page; polls only outside the desktop shell (the host pushes there). */
export function startBadgePolling() {
  if (badgePollingStarted) return
  badgePollingStarted = true
  if (isDesktopShell()) return
  refreshBadges()
  setInterval(refreshBadges, Timings.badgePollMs)
}
