// Requests of the approvals tab (also used by the inline approval cards and
// the shared-agent page, which pass the share token).
import { apiGet, apiPath, apiPost } from '@/api/client'
import { fetchOverviewBadges } from '@/api/overview'
import { asCount } from '@/lib/badge'
import type { Badges } from '@/types/account'
import type { ApprovalRecord, ApprovalStatus } from '@/types/approval'

export const APPROVAL_PAGE_SIZE = 20

export async function listApprovals(status: ApprovalStatus): Promise<ApprovalRecord[]> {
  const data = (await apiGet('/approvals', { status, current_page: 1, page_size: APPROVAL_PAGE_SIZE })) as { list?: unknown } | null
  return Array.isArray(data?.list) ? (data.list as ApprovalRecord[]) : []
}

export async function approvalStats(): Promise<Record<string, unknown>> {
  return ((await apiGet('/approvals/stats')) as Record<string, unknown> | null) || {}
}

/** Approve or reject one request; `shareToken` replaces the user's token on the shared-agent page. */
export async function decideApproval(id: string | number, approve: boolean, shareToken?: string): Promise<void> {
  const path = approve ? apiPath`/approvals/${id}/approve` : apiPath`/approvals/${id}/reject`
  await apiPost(path, {}, { token: shareToken })
}

/** The tab bar's counters as the service reports them now (each a number). */
export async function fetchBadges(): Promise<Badges> {
  const raw = (await fetchOverviewBadges()) || {}
  return {
    unread_message: asCount(raw.unread_message),
    pending_approval: asCount(raw.pending_approval),
    contact_request: asCount(raw.contact_request),
  }
}
