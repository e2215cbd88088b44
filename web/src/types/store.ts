// States the application store keeps beside its records (the records are
// types/account.ts, messages-view.ts, conversation.ts and room.ts).
import type { Badges } from '@/types/account'

/** The badge counters as a view sees them: read-only, changed through the store's operations. */
export interface BadgeStore {
  readonly badges: Badges
  setBadges(next: Badges): void
  setBadgeCount(key: keyof Badges, count: number): void
}

/** Loading state of one conversation. */
export type StoreConvState = 'idle' | 'loading' | 'ready' | 'empty' | 'error'

/** Status of the page's side of the live stream. */
export type StreamLinkStatus = 'idle' | 'connected' | 'reconnecting'

/** The sidebar lists the store loads itself. */
export type SidebarList = 'agents' | 'rooms'

/**
 * The last load of one sidebar list: `loading` while a request runs,
 * `failed` from a failure until the next success (a failed list is loaded
 * again when the live stream connects or the browser is back online).
 */
export interface ListLoad {
  loading: boolean
  failed: boolean
}
