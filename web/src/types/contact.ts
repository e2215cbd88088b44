// Contacts, contact requests and the address lookup.

export interface ContactRecord {
  id: string | number
  account_id?: string | number
  name?: string
  remark?: string
  email?: string
  avatar?: string
  created_at?: number | string
}

export interface ContactRequestRecord {
  id: string | number
  name?: string
  remark?: string
  email?: string
  avatar?: string
  request_msg?: string
  created_at?: number | string
}

export interface ContactRequestsAnswer {
  incoming?: ContactRequestRecord[]
  outgoing?: ContactRequestRecord[]
  pending_count?: number | string
}

export type ContactRelation = 'friend' | 'pending_out' | 'pending_in' | 'rejected' | 'none' | string

export interface LookupAnswer {
  exists?: boolean
  relation?: ContactRelation
  email?: string
}

/** The one-to-one room that opening a chat returns (at least its id). */
export interface DirectRoom {
  id: string | number
  [key: string]: unknown
}

/** A contact as the messages view lists it (GET /contacts, beside its rooms and agents). */
export interface SideContact {
  id?: string
  account_id?: string
  remark?: string
  name?: string
  avatar?: string
  email?: string
  [key: string]: unknown
}
