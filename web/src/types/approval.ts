// The approval record as the service sends it (every field optional on the
// wire), and the fields the page adds to the records it holds.

export interface ApprovalRecord {
  id?: string | number
  agent_id?: string | number
  agent_name?: string
  agent_avatar?: string
  agent_type?: string
  action?: string
  risk_level?: number | string
  payload_preview?: string
  payload_digest?: string
  remain_seconds?: number | string
  expires_at?: number | string
  created_at?: number | string
  status?: string
}

export type ApprovalResult = 'approved' | 'rejected' | 'expired'

/** A record held by a view: the service's fields plus the page's own. */
export interface HeldApproval extends ApprovalRecord {
  _remain: number
  _leaving: boolean
  _error: boolean
  _busy: boolean
  /** The service's text of the failed decision. */
  _errorText?: string
  _result?: ApprovalResult
}

export interface ApprovalStats {
  pending_count: number
  approved_count: number
  rejected_count: number
}

export type ApprovalStatus = 'pending' | ApprovalResult

/** Detail of the window event `approval-changed`. */
export interface ApprovalChangedDetail {
  type: string
  approval: ApprovalRecord | null
  approval_id: string
  status: string
}
