// A badge store for controller tests: the counters and the two operations
// through which the application store changes them.
import type { Badges } from '@/types/account'
import type { BadgeStore } from '@/types/store'

export function badgeStore(): BadgeStore & { badges: Badges } {
  return {
    badges: { unread_message: 0, pending_approval: 0, contact_request: 0 },
    setBadges(next) {
      this.badges = { ...next }
    },
    setBadgeCount(key, count) {
      this.badges = { ...this.badges, [key]: count }
    },
  }
}
