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

/** The body of POST /auth/password-login. */
export interface PasswordLoginBody {
  email: string
  password: string
  client_type: 'desktop'
  device_id: string
}

/** The body of POST /auth/register. */
export interface RegisterBody {
  email: string
  code: string
  password: string
  password_confirm: string
}

/** The answer of sign-in and registration; only access_token is read. */
export interface TokenAnswer {
  access_token?: unknown
  [key: string]: unknown
}
