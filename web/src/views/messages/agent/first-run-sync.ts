// The first-run sync: on the first start on a machine, while the host's copy
// of the messages is empty, up to 40 conversations are fetched and stored so
// that later starts open from the local copy. The messages view shows
// FirstRunLoading while it runs. "bv_first_sync" = "1" marks it done.
import { reactive } from 'vue'
import { useStoredFlag } from '@/composables/use-stored'
import type { Conversation } from '@/types/conversation'
import { mapPool, normalizeDmMessage, toIngestList } from './conv-records'
import { SERVICE_PAGE } from './conversation-loader'
import type { ConvApi, ConvStore, HostOps } from './workspace-deps'
import { text } from './workspace-deps'

export const FIRST_SYNC_KEY = 'bv_first_sync'
export const FIRST_SYNC_MAX = 40
export const FIRST_SYNC_WORKERS = 4

export interface FirstRunDeps {
  store: ConvStore
  api: Pick<ConvApi, 'listMessages'>
  host: Pick<HostOps, 'ingestConvMessages'> & { getBootStatus(): Promise<unknown> }
  /** The conversation lists the sidebar caches, in agent order. */
  cachedLists(): Conversation[][]
  /** The sidebar's agent list shows as loading while the screen stays. */
  setAgentsLoading(on: boolean): void
  setStatus(value: string): void
}

/** The conversations to sync: the store's, then the sidebar's per agent; unique by thread, at most 40. */
export function collectFirstRunConversations(store: ConvStore, cached: Conversation[][]): Conversation[] {
  const out: Conversation[] = []
  const seen = new Set<string>()
  const add = (c: Conversation, agentId = ''): void => {
    const tid = text(c?.thread_id)
    if (!tid || seen.has(tid) || out.length >= FIRST_SYNC_MAX) return
    seen.add(tid)
    out.push(text(c.agent_id) || !agentId ? c : { ...c, agent_id: agentId })
  }
  for (const c of store.conversations) add(c)
  store.agents.forEach((agent, i) => {
    for (const c of cached[i] ?? []) add(c, text(agent.id))
  })
  return out
}

export function createFirstRunSync(deps: FirstRunDeps) {
  const state = reactive({ visible: false, done: 0, total: 0, error: '', retrying: false })
  // Only ever set, so it is stored as "1" and never as "0".
  const synced = useStoredFlag(FIRST_SYNC_KEY, false)
  const readFlag = (): boolean => synced.value
  const storeFlag = (): void => {
    synced.value = true
  }

  function hide(): void {
    storeFlag()
    state.visible = false
    deps.setStatus('')
  }

  async function runSync(): Promise<void> {
    state.done = 0
    state.error = ''
    const convs = collectFirstRunConversations(deps.store, deps.cachedLists())
    state.total = convs.length
    if (!convs.length) {
      hide()
      return
    }
    let failures = 0
    const account = text(deps.store.me?.id)
    await mapPool(convs, Math.min(FIRST_SYNC_WORKERS, convs.length), async (c) => {
      try {
        const agentId = text(c.agent_id).trim()
        const cid = (text(c.id) || text(c.thread_id)).trim()
        if (!agentId || !cid) {
          failures += 1
          return
        }
        const page = await deps.api.listMessages(agentId, cid, { limit: SERVICE_PAGE })
        if (account && page.list.length) {
          const dtos = toIngestList(page.list.map(normalizeDmMessage), c)
          if (dtos.length) await deps.host.ingestConvMessages(dtos)
        }
      } catch {
        failures += 1
      } finally {
        state.done += 1
      }
    })
    if (failures > convs.length / 2) {
      state.error = `网络连接中断，已同步 ${convs.length - failures} 个会话`
    } else {
      hide()
    }
  }

  /** The check after the view has loaded the account, rooms and agents. */
  async function start(): Promise<void> {
    if (readFlag()) return
    const boot = (await deps.host.getBootStatus().catch(() => null)) as { has_data?: unknown } | null
    if (!boot || typeof boot !== 'object' || boot.has_data !== false) {
      storeFlag()
      return
    }
    state.visible = true
    deps.setAgentsLoading(true)
    await runSync()
    if (!state.visible || !state.error) deps.setAgentsLoading(false)
  }

  async function retry(): Promise<void> {
    if (state.retrying) return
    state.retrying = true
    deps.setAgentsLoading(true)
    try {
      await runSync()
    } finally {
      state.retrying = false
      if (!state.visible) deps.setAgentsLoading(false)
    }
  }

  function skip(): void {
    storeFlag()
    state.visible = false
    state.error = ''
    deps.setAgentsLoading(false)
    deps.setStatus('')
  }

  /** Whether the check still has to run (the flag is not stored yet). */
  const pending = (): boolean => !readFlag()

  return { state, start, retry, skip, pending }
}
