// useMessagesLoads: the loads of the messages tab (account, badges, rooms,
// agents and their conversation lists, the sidebar's contacts) and what a
// failed one shows: with records a toast, without them the list's status
// with its retry. A refusal of the stored token signs out (see
// `handleUnauthorized`).
import { ref, type Ref } from 'vue'
import type { Router } from 'vue-router'
import { fetchAccount } from '@/api/account'
import { listMessages } from '@/api/conversations'
import { listContacts } from '@/api/contacts'
import { listAgentConversations } from '@/api/sidebar'
import { clearToken, hasToken } from '@/api/token-store'
import { getBootStatus, ingestConvMessages } from '@/host/bridge'
import { PageLogger } from '@/host/logger'
import type { SideContact } from '@/types/contact'
import type { Conversation } from '@/types/conversation'
import { createFirstRunSync } from './agent/first-run-sync'
import { failureText } from './room/failure-text'
import { RoomTimings } from './room/room-timings'
import { store, storeOps } from './store-view'

export interface MessagesLoadsParts {
  router: Router
  showToast: (text: string) => void
  /** The sidebar's cache of an agent's conversation list, filled after each load. */
  fillAgentConvCache: (agentId: string, list: Conversation[]) => void
}

const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms))

export function useMessagesLoads(parts: MessagesLoadsParts) {
  const sideStatus = ref('')
  const roomsStatus = ref('')
  const sideContacts = ref<SideContact[]>([])

  // The client has already signed out (and is reloading at the sign-in page)
  // when a request made with the stored token was refused; navigating as well
  // would show the sign-in page before that reload and lose its notice.
  function handleUnauthorized(err: unknown): boolean {
    if (!err || typeof err !== 'object' || (err as { code?: unknown }).code !== 'unauthorized') return false
    if (hasToken()) {
      void clearToken()
      void parts.router.replace('/login')
    }
    return true
  }

  async function loadAccount(): Promise<void> {
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        const me = await fetchAccount()
        if (me) {
          store.me = me
          storeOps.saveCachedAccount(me)
        }
        return
      } catch (e) {
        if (attempt === 0) {
          await sleep(RoomTimings.accountRetryMs)
          continue
        }
        PageLogger.warn('me', 'load.fail', { message: failureText(e, '') })
        handleUnauthorized(e)
      }
    }
  }

  async function loadBadges(): Promise<void> {
    handleUnauthorized(await store.loadBadges())
  }

  function loadFailed(e: unknown, hasRecords: boolean, status: Ref<string>): void {
    if (handleUnauthorized(e)) return
    const text = failureText(e, '加载失败')
    if (hasRecords) {
      status.value = ''
      parts.showToast(text)
    } else {
      status.value = text
    }
  }

  async function loadRooms(): Promise<void> {
    if (!store.rooms.length) roomsStatus.value = ''
    const failure = await store.loadRooms()
    if (failure) loadFailed(failure, store.rooms.length > 0, roomsStatus)
    else roomsStatus.value = ''
  }

  async function refreshAgentConversations(agentId?: string): Promise<void> {
    const targets = agentId ? [agentId] : store.agents.map((a) => String(a.id))
    await Promise.all(
      targets.map(async (id) => {
        try {
          const list = await listAgentConversations(id, { page: 1, page_size: 50 })
          storeOps.replaceAgentConversations(id, list)
          parts.fillAgentConvCache(id, list)
        } catch {
          // skipped for this agent
        }
      }),
    )
  }

  async function loadSidebarAgents(): Promise<void> {
    if (!store.agents.length) sideStatus.value = ''
    const failure = await store.loadAgents()
    if (failure) {
      loadFailed(failure, store.agents.length > 0, sideStatus)
      return
    }
    sideStatus.value = ''
    void refreshAgentConversations()
  }

  async function loadSideContacts(): Promise<void> {
    try {
      sideContacts.value = (await listContacts()) as SideContact[]
    } catch (e) {
      handleUnauthorized(e)
      sideContacts.value = []
    }
  }

  return { sideStatus, roomsStatus, sideContacts, handleUnauthorized, loadAccount, loadBadges, loadRooms, refreshAgentConversations, loadSidebarAgents, loadSideContacts }
}

/**
 * The first start on a machine: recent conversations are synced into the
 * local copy while the first-run screen stands in for the main area.
 */
export function useFirstRun(parts: { cachedLists: () => never[][]; setStatus: (text: string) => void }) {
  const firstRunLoading = ref(false)
  const firstRun = createFirstRunSync({
    store,
    api: { listMessages },
    host: { ingestConvMessages: (list) => ingestConvMessages(list as Parameters<typeof ingestConvMessages>[0]), getBootStatus },
    cachedLists: parts.cachedLists,
    setAgentsLoading: (on) => (firstRunLoading.value = on),
    setStatus: parts.setStatus,
  })
  return { firstRun, firstRunLoading }
}
