// The signed-in account and the tab bar's counters.

/** The account record (GET /account, cached under `bv_me`); fields used across the page. */
export type Account = {
  id?: string | number
  name?: string
  email?: string
  avatar?: string
}

/** Counters of the tab bar (GET /overview/badges). */
export interface Badges {
  unread_message: number
  pending_approval: number
  contact_request: number
}
