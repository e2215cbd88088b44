// The overview counters of the tab bar.
import { apiGet } from '@/api/client'
import type { Badges } from '@/types/account'

/** GET /overview/badges: the three counters (raw; the store turns them into numbers). */
export function fetchOverviewBadges(): Promise<Partial<Record<keyof Badges, unknown>> | null | undefined> {
  return apiGet('/overview/badges')
}
