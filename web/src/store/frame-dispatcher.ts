// FrameDispatcher: applies the global effects of every live frame from the
// host and passes the others to the subscribed views. Steps are tried in a
// fixed order; the first that matches handles the frame, and only the last
// passes it on.
import { clearToken } from '@/api/token-store'
import { PageLogger } from '@/host/logger'
import { Timings } from '@/timings'
import { AppStore } from '@/store/app-store'
import type { Logger } from '@/host/logger'
import type { Badges } from '@/types/account'
import type { FrameData, SseFrame } from '@/types/frame'
import type { Conversation } from '@/types/conversation'
import type { RoomRecord } from '@/types/room'

/** The part of the application store that the dispatcher reads and changes. */
export interface DispatchStore {
  readonly badges: Badges
  setBadgeCount(key: keyof Badges, count: number): void
  rooms: RoomRecord[]
  activeRoom: RoomRecord | null
  conversations: Conversation[]
  focusThreadId: string
  section: string
}

/** Refresh hooks that the messages view registers. */
export interface RefreshHooks {
  refreshRooms?: () => unknown
  refreshAgentConversations?: (agentId: string) => unknown
  refreshContacts?: () => unknown
}

export type FrameListener = (frame: SseFrame) => void

export interface FrameDispatcherOptions {
  store?: DispatchStore
  signOut?: () => unknown
  replaceLocation?: (to: string) => void
  logger?: Pick<Logger, 'info'>
  now?: () => number
  isVisible?: () => boolean
  emit?: (name: string, detail?: unknown) => void
  throttleMs?: number
  summaryMs?: number
}

export interface FrameDispatcher {
  dispatchFrame(frame: SseFrame | null | undefined): void
  subscribeFrames(listener: FrameListener): () => void
  setRefreshHooks(hooks: RefreshHooks | null | undefined): void
}

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))
const numberOr0 = (v: unknown): number => {
  const n = Number(v)
  return typeof v !== 'boolean' && v !== null && v !== '' && Number.isFinite(n) ? n : 0
}

function raise(name: string, detail?: unknown): void {
  try {
    window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }))
  } catch {
    // no window
  }
}

function documentVisible(): boolean {
  try {
    return document.visibilityState === 'visible'
  } catch {
    return false
  }
}

// One throttle per refresh hook, shared by all arguments; an absent hook
// counts as called, and a failing one never stops the dispatcher.
function hookThrottle(hooksNow: () => RefreshHooks, now: () => number, throttleMs: number) {
  const lastCall: Record<keyof RefreshHooks, number> = {
    refreshRooms: -Infinity,
    refreshAgentConversations: -Infinity,
    refreshContacts: -Infinity,
  }
  return function throttled(name: keyof RefreshHooks, ...args: [] | [string]): void {
    const t = now()
    if (t - lastCall[name] < throttleMs) return
    lastCall[name] = t
    const hooks = hooksNow()
    const fn = hooks && (hooks[name] as ((...a: unknown[]) => unknown) | undefined)
    if (typeof fn === 'function') {
      try {
        const r = fn(...args)
        if (r instanceof Promise) r.catch(() => {})
      } catch {
        // a failing hook does not stop the dispatcher
      }
    }
  }
}

// Counts frames by type and logs the counts once per `summaryMs`.
function frameCounter(logger: Pick<Logger, 'info'>, now: () => number, summaryMs: number) {
  let counts: Record<string, number> = {}
  let total = 0
  let summaryAt = now()
  return function countFrame(type: string | undefined): void {
    const key = type || 'unknown'
    counts[key] = (counts[key] || 0) + 1
    total += 1
    const t = now()
    if (t - summaryAt >= summaryMs) {
      logger.info('sse', 'frames', { counts, total })
      counts = {}
      total = 0
      summaryAt = t
    }
  }
}

export function createFrameDispatcher({
  store = AppStore,
  signOut = () => clearToken(),
  replaceLocation = (to) => window.location.replace(to),
  logger = PageLogger,
  now = () => Date.now(),
  isVisible = documentVisible,
  emit = raise,
  throttleMs = Timings.refreshThrottleMs,
  summaryMs = Timings.frameSummaryMs,
}: FrameDispatcherOptions = {}): FrameDispatcher {
  const listeners = new Set<FrameListener>()
  let hooks: RefreshHooks = {}
  const throttled = hookThrottle(() => hooks, now, throttleMs)
  const countFrame = frameCounter(logger, now, summaryMs)

  function onApproval(frame: SseFrame, type: 'approval_new' | 'approval_decided'): void {
    const data: FrameData = frame.data || {}
    const old = numberOr0(store.badges?.pending_approval)
    const next = type === 'approval_new' ? old + 1 : Math.max(0, old - 1)
    store.setBadgeCount('pending_approval', next)
    emit('approval-changed', {
      type,
      approval: data.approval ?? null,
      approval_id: text(data.approval_id),
      status: text(data.status),
    })
    logger.info('sse', 'approval', { type, id: data.approval_id ?? data.approval?.id })
  }

  function onRoomSummary(frame: SseFrame): void {
    const roomId = text(frame.room_id || frame.id)
    if (!roomId) return
    const room = store.rooms.find((r) => text(r?.id) === roomId)
    const before = { avatar: room?.avatar, title: room?.title }
    const patch = (r: RoomRecord) => {
      if (typeof frame.title === 'string') r.title = frame.title
      if (typeof frame.avatar === 'string') r.avatar = frame.avatar
    }
    if (room) patch(room)
    if (store.activeRoom && text(store.activeRoom.id) === roomId && store.activeRoom !== room) patch(store.activeRoom)
    logger.info('sse', 'room_summary', {
      roomId,
      found: Boolean(room),
      beforeAvatar: before.avatar,
      afterAvatar: room?.avatar,
      beforeTitle: before.title,
      afterTitle: room?.title,
    })
    const detail: { id: string; title?: string; avatar?: string } = { id: roomId }
    if (frame.title !== undefined) detail.title = frame.title
    if (frame.avatar !== undefined) detail.avatar = frame.avatar
    emit('room-summary-updated', detail)
  }

  function onRoomUnread(frame: SseFrame): void {
    const roomId = text(frame.room_id)
    const data: FrameData = frame.data || {}
    const room = store.rooms.find((r) => text(r?.id) === roomId)
    if (!room) {
      throttled('refreshRooms')
      return
    }
    if (store.activeRoom && text(store.activeRoom.id) === roomId) return
    room.unread_count = numberOr0(data.unread_count)
    if (data.preview !== undefined) room.last_message_preview = data.preview
    if (data.last_message_at !== undefined) room.last_message_at = data.last_message_at
  }

  function onThreadFrame(frame: SseFrame): void {
    const data: FrameData = frame.data || {}
    const thread = text(frame.thread_id)
    const conv = thread ? store.conversations.find((c) => text(c?.thread_id) === thread) : undefined
    const focused = thread !== '' && thread === store.focusThreadId && store.section === '消息' && isVisible()
    const done = data.done === true
    if (thread && !focused && done && data.message_id !== undefined && data.message_id !== null && conv) {
      const preview = Array.from(text(data.text).replace(/\s+/g, ' ').trim()).slice(0, 60).join('')
      if (preview) conv.last_message_preview = preview
      conv.last_message_at = now()
      if (!conv?.conversation_info?.muted) conv.unread_count = numberOr0(conv.unread_count) + 1
    }
    if (!conv && done) throttled('refreshAgentConversations', text(data.agent_id))
    for (const listener of [...listeners]) {
      try {
        listener(frame)
      } catch {
        // one listener's failure does not stop the next
      }
    }
  }

  function dispatchFrame(frame: SseFrame | null | undefined): void {
    try {
      if (!frame || typeof frame !== 'object') return
      const type = frame.type
      if (type === 'session_kicked') {
        try {
          window.sessionStorage.setItem('bv_kicked', '1')
        } catch {
          // ignored
        }
        signOut()
        replaceLocation('/login')
        return
      }
      countFrame(type)
      if (type === 'approval_new' || type === 'approval_decided') return onApproval(frame, type)
      if (type === 'contact_changed' || type === 'contact-changed') {
        throttled('refreshContacts')
        emit('contact-changed')
        return
      }
      if (type === 'room_summary_updated' || type === 'room-summary-updated') return onRoomSummary(frame)
      if (type === 'room_unread' && text(frame.room_id)) return onRoomUnread(frame)
      onThreadFrame(frame)
    } catch {
      // nothing in the dispatcher throws to the event listener
    }
  }

  function subscribeFrames(listener: FrameListener): () => void {
    listeners.add(listener)
    return () => {
      listeners.delete(listener)
    }
  }

  function setRefreshHooks(next: RefreshHooks | null | undefined): void {
    hooks = next || {}
  }

  return { dispatchFrame, subscribeFrames, setRefreshHooks }
}

const shared = createFrameDispatcher()
export const dispatchFrame = shared.dispatchFrame
export const subscribeFrames = shared.subscribeFrames
export const setRefreshHooks = shared.setRefreshHooks
