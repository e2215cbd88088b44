// useMessagesWindowEvents: what the messages tab hears from the window while
// it is mounted: Escape (handed to `onEscape`), a room's summary changed in
// another part of the page, and the page shown again (rooms and agent
// conversation lists refreshed, at most once per interval).
import { nextTick, onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue'
import { restoreScroll, saveScroll } from '@/composables/scroll-memory'
import { applyRoomSummaryTo, type RoomSummary } from './view-rules'
import { RoomTimings } from './room/room-timings'
import { store } from './store-view'

export interface MessagesWindowParts {
  onEscape: () => void
  loadRooms: () => Promise<void>
  refreshAgentConversations: () => Promise<void>
}

export function useMessagesWindowEvents(parts: MessagesWindowParts): void {
  let lastVisibilityRefresh = 0

  function onKeydown(e: KeyboardEvent): void {
    if (e.key === 'Escape') parts.onEscape()
  }

  function applyRoomSummary(ev: Event): void {
    const d = (ev as CustomEvent<RoomSummary>).detail
    if (applyRoomSummaryTo(store.rooms, store.activeRoom, d, Date.now()) === 'reload') void parts.loadRooms()
  }

  function onVisibility(): void {
    if (document.visibilityState !== 'visible') return
    const now = Date.now()
    if (now - lastVisibilityRefresh < RoomTimings.visibilityRefreshMs) return
    lastVisibilityRefresh = now
    void parts.loadRooms()
    void parts.refreshAgentConversations()
  }

  onMounted(() => {
    window.addEventListener('keydown', onKeydown)
    window.addEventListener('room-summary-updated', applyRoomSummary)
    document.addEventListener('visibilitychange', onVisibility)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onKeydown)
    window.removeEventListener('room-summary-updated', applyRoomSummary)
    document.removeEventListener('visibilitychange', onVisibility)
  })
}

export interface KeptScrollParts {
  sidebar: () => HTMLElement | null | undefined
  roomMessages: () => HTMLElement | null | undefined
  /** The tab is shown again (not its first showing). */
  onReturn: () => void
}

/**
 * The tab's scroll places while it is kept alive and hidden: saved when it is
 * left, restored when it is shown again (the room's messages stick to the
 * end when they were there).
 */
export function useKeptScroll(parts: KeptScrollParts): void {
  let activations = 0
  onActivated(async () => {
    activations += 1
    await nextTick()
    const side = parts.sidebar()
    if (side) restoreScroll('side-scroll', side)
    const msgs = parts.roomMessages()
    if (msgs) restoreScroll('room-msgs', msgs, { stickBottom: true })
    if (activations > 1) parts.onReturn()
  })
  onDeactivated(() => {
    const side = parts.sidebar()
    if (side) saveScroll('side-scroll', side)
    const msgs = parts.roomMessages()
    if (msgs) saveScroll('room-msgs', msgs)
  })
}
