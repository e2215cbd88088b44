// The messages view's badge counters (GET /badges). The frame's polling
// outside the desktop shell uses GET /overview/badges through the store.
import { apiGet } from '@/api/client'

export interface BadgeCounts {
  unread_message?: number
  pending_approval?: number
  contact_request?: number
  [key: string]: unknown
}

export function fetchBadges(): Promise<BadgeCounts | null | undefined> {
  return apiGet('/badges')
}
