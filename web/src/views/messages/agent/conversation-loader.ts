// ConversationLoader: the loading side of an agent conversation. A
// conversation opens from the host's encrypted copy first, then the service's
// newest page is merged over it and handed back to the host. Older pages come
// 20 at a time, local first (useOlderPages). Catch-ups merge the newest page
// without cutting. Read marks go through useReadMarks.
//
// All state lives on the page's event loop; "at once" means overlapping
// requests. At most one older page and one catch-up per thread are in flight.
// A merge whose service page holds the reply the thread was still writing
// (its final frame was missed, e.g. during an outage) tells `replyStored`.
import { reactive } from 'vue'
import type { ConvAgent, ConvMessage, Conversation } from '@/types/conversation'
import {
  conversationIdOf,
  mergeConvMessagesDetailed,
  normalizeDmMessage,
  rowToConvMessage,
  toIngestList,
} from './conv-records'
import { type WorkspaceDeps, errorText, text } from './workspace-deps'

export const LOCAL_RECENT_PAGE = 30
export const SERVICE_PAGE = 20
export const KEPT_AFTER_LOAD = 12
export const LOCAL_OLDER_PAGE = 20
export const CONVERSATIONS_PER_AGENT = 50
export const LOADS_AT_ONCE = 4

/** Hands service messages to the host without waiting (only with a known account). */
function ingestInto(deps: WorkspaceDeps, list: ConvMessage[], conv: Conversation): void {
  if (!text(deps.store.me?.id) || !list.length) return
  const dtos = toIngestList(list, conv)
  if (dtos.length) void deps.host.ingestConvMessages(dtos).catch(() => 0)
}

// useOlderPages: older messages of a conversation, 20 at a time, from the
// host's copy first (when the oldest held message has a sequence number),
// else from the service. One older page per thread at a time; a thread with
// `convNoMore` set is not asked again.
function useOlderPages(deps: WorkspaceDeps, convNoMore: Record<string, boolean>) {
  const { store, host, api, log } = deps
  const convLoadingOlder = reactive<Record<string, boolean>>({})

  function prependNew(tid: string, older: ConvMessage[]): number {
    const list = store.convMessages[tid] ?? []
    const held = new Set(list.map((m) => text(m.id)))
    const add = older.filter((m) => text(m.id) && !held.has(text(m.id)))
    store.convMessages[tid] = [...add, ...list]
    return add.length
  }

  async function loadOlderConvMessages(agent: ConvAgent, conv: Conversation): Promise<void> {
    const tid = text(conv.thread_id)
    const cid = conversationIdOf(conv)
    if (!tid || convLoadingOlder[tid] || convNoMore[tid]) return
    const oldest = store.convMessages[tid]?.[0]
    if (!oldest || !text(oldest.id)) {
      convNoMore[tid] = true
      return
    }
    convLoadingOlder[tid] = true
    try {
      const seq = Number(oldest.seq) || 0
      if (seq > 0) {
        const rows = await host.convMessagesBefore(cid, seq, LOCAL_OLDER_PAGE)
        if (Array.isArray(rows) && rows.length) {
          prependNew(tid, rows.map(rowToConvMessage))
          log.info('conv', 'load.older.local', { tid, got: rows.length, total: store.convMessages[tid]?.length ?? 0 })
          return
        }
      }
      const page = await api.listMessages(text(agent.id), cid, { limit: SERVICE_PAGE, before: text(oldest.id) })
      const fresh = page.list.map(normalizeDmMessage)
      if (!fresh.length || page.has_more === false) convNoMore[tid] = true
      prependNew(tid, fresh)
      ingestInto(deps, fresh, conv)
      log.info('conv', 'load.older', { tid, got: fresh.length, total: store.convMessages[tid]?.length ?? 0 })
    } catch (e) {
      deps.handleUnauthorized(e)
    } finally {
      convLoadingOlder[tid] = false
    }
  }

  return { convLoadingOlder, loadOlderConvMessages }
}

// useReadMarks: marking a conversation read, locally at once (unread 0, the
// last read sequence = the highest held) and then at the service, whose
// answer is kept.
function useReadMarks(deps: WorkspaceDeps) {
  const { store, api } = deps

  async function markRead(agentId: string, conversationId: string, conv: Conversation): Promise<void> {
    try {
      const r = await api.markConversationRead(agentId, conversationId)
      if (r.unread_count !== undefined) conv.unread_count = Number(r.unread_count) || 0
      const seq = Number(r.last_read_seq)
      if (seq > 0) conv.last_read_seq = seq
    } catch (e) {
      deps.handleUnauthorized(e)
    }
  }

  function agentOf(conv: Conversation): ConvAgent | null {
    const id = text(conv.agent_id)
    return store.agents.find((a) => text(a.id) === id) ?? deps.paneAgent()
  }

  async function clearConvUnread(conv: Conversation): Promise<void> {
    conv.unread_count = 0
    const list = store.convMessages[text(conv.thread_id)] ?? []
    const top = list.reduce((max, m) => Math.max(max, Number(m.seq) || 0), 0)
    if (top > 0) conv.last_read_seq = top
    const agent = agentOf(conv)
    if (!agent) return
    await markRead(text(agent.id), conversationIdOf(conv), conv)
  }

  return { markRead, agentOf, clearConvUnread }
}

export interface LoaderHooks {
  /** The service's page replaced the thread's reply being written with the stored one. */
  replyStored?(tid: string): void
}

const writing = (list: readonly ConvMessage[]): boolean => list.some((m) => m._streaming === true)

export function createConversationLoader(deps: WorkspaceDeps, hooks: LoaderHooks = {}) {
  const { store, host, api, log } = deps
  const convNoMore = reactive<Record<string, boolean>>({})
  const { convLoadingOlder, loadOlderConvMessages } = useOlderPages(deps, convNoMore)
  const { markRead, agentOf, clearConvUnread } = useReadMarks(deps)
  const markedReadOnDone = new Set<string>()
  const syncing = new Set<string>()

  const ingest = (list: ConvMessage[], conv: Conversation): void => ingestInto(deps, list, conv)

  function merge(local: ConvMessage[], fresh: ConvMessage[]): ConvMessage[] {
    const r = mergeConvMessagesDetailed(local, fresh)
    if (r.list.length !== local.length) {
      log.debug('conv', 'merge', { before: local.length, fresh: fresh.length, after: r.list.length, keptLocal: r.keptLocal })
    }
    return r.list
  }

  // Called once the merged list is the thread's: a reply that was being
  // written and is now the service's stored one has ended.
  function noteStoredReply(tid: string, before: readonly ConvMessage[], after: readonly ConvMessage[]): void {
    if (!writing(before) || writing(after)) return
    log.info('conv', 'reply.stored', { tid })
    hooks.replyStored?.(tid)
  }

  async function loadConvMessages(agent: ConvAgent, conv: Conversation): Promise<void> {
    const tid = text(conv.thread_id)
    const cid = conversationIdOf(conv)
    if (!tid || !cid) return
    log.debug('conv', 'load.start', { tid, cid })
    store.convState[tid] = 'loading'
    store.convError[tid] = ''
    convNoMore[tid] = false
    const started = deps.now()
    let local = false
    try {
      const rows = await host.recentConvMessages(cid, LOCAL_RECENT_PAGE)
      if (Array.isArray(rows) && rows.length) {
        store.convMessages[tid] = rows.map(rowToConvMessage).slice(-KEPT_AFTER_LOAD)
        store.convState[tid] = 'ready'
        local = true
      }
    } catch {
      // the local copy is a shortcut only
    }
    try {
      const page = await api.listMessages(text(agent.id), cid, { limit: SERVICE_PAGE })
      const fresh = page.list.map(normalizeDmMessage)
      const before = store.convMessages[tid] ?? []
      const merged = merge(before, fresh)
      store.convMessages[tid] = merged.slice(-KEPT_AFTER_LOAD)
      noteStoredReply(tid, before, merged)
      store.convState[tid] = merged.length ? 'ready' : 'empty'
      convNoMore[tid] = page.has_more === false || merged.length === 0
      ingest(fresh, conv)
      log.info('conv', 'load.done', { tid, fresh: fresh.length, merged: merged.length, local, ms: deps.now() - started })
    } catch (e) {
      if (deps.handleUnauthorized(e)) return
      const message = errorText(e, '')
      if (local || (store.convMessages[tid]?.length ?? 0) > 0) {
        store.convState[tid] = 'ready'
        log.warn('conv', 'load.api_fail_keep_local', { tid, message })
      } else {
        store.convState[tid] = 'error'
        store.convError[tid] = message || '加载消息失败'
        if (!store.convMessages[tid]) store.convMessages[tid] = []
        log.warn('conv', 'load.fail', { tid, message })
      }
    }
  }

  /** Catches one conversation up with the service's newest page. */
  async function syncMissedConvMessages(agent: ConvAgent, conv: Conversation, reason = 'empty-body'): Promise<void> {
    const tid = text(conv.thread_id)
    if (!tid || syncing.has(tid)) return
    syncing.add(tid)
    log.info('stream', 'sync.start', { tid, reason })
    try {
      const page = await api.listMessages(text(agent.id), conversationIdOf(conv), { limit: SERVICE_PAGE })
      const fresh = page.list.map(normalizeDmMessage)
      const current = store.convMessages[tid]
      const before = [...(current ?? [])]
      const merged = merge(before, fresh)
      if (current) current.splice(0, current.length, ...merged)
      else store.convMessages[tid] = merged
      noteStoredReply(tid, before, merged)
      if (merged.length && store.convState[tid] === 'empty') store.convState[tid] = 'ready'
      if (page.has_more === false && !merged.length) convNoMore[tid] = true
      log.info('stream', 'sync.done', { tid, became: merged.length })
    } catch (e) {
      log.warn('stream', 'sync.fail', { tid, message: errorText(e, '') })
    } finally {
      syncing.delete(tid)
    }
  }

  function focusCard(conv: Conversation): void {
    store.activeThread = conv
  }

  function resetMessageCursors(): void {
    markedReadOnDone.clear()
    for (const k of Object.keys(convNoMore)) delete convNoMore[k]
    for (const k of Object.keys(convLoadingOlder)) delete convLoadingOlder[k]
  }

  return {
    convNoMore,
    convLoadingOlder,
    markedReadOnDone,
    loadConvMessages,
    loadOlderConvMessages,
    syncMissedConvMessages,
    markRead,
    clearConvUnread,
    focusCard,
    resetMessageCursors,
    agentOf,
  }
}

export type ConversationLoader = ReturnType<typeof createConversationLoader>
