// Share links: the owner's list, create and disable, and the requests of the
// shared-agent page. Requests about the shared conversation carry the share
// access token in place of the user's own; the public description carries no
// token at all. Neither kind signs the user out on "unauthorized".
import { apiBase } from '@/api/config'
import { apiGet, apiPath, apiPost, apiUpload } from '@/api/client'
import type { CreateShareBody, ShareAccess, ShareConversation, ShareFile, ShareLanding, ShareRecord } from '@/types/share'

/** Public web origin of share links: the service's origin (the API base without "/api"). */
export function shareLinkOrigin(): string {
  return apiBase().replace(/\/api$/, '')
}

export function buildShareLink(shareId: string | number): string {
  return `${shareLinkOrigin()}/s/${encodeURIComponent(String(shareId))}`
}

// ---- owner side ----

export async function listShares(agentId: string | number): Promise<ShareRecord[]> {
  const data = (await apiGet(apiPath`/agents/${agentId}/shares`, { current_page: 1, page_size: 50 })) as { list?: unknown } | null
  return Array.isArray(data?.list) ? (data.list as ShareRecord[]) : []
}

export async function createShare(agentId: string | number, body: CreateShareBody): Promise<void> {
  await apiPost(apiPath`/agents/${agentId}/shares`, body)
}

export async function disableShare(agentId: string | number, shareId: string | number): Promise<void> {
  await apiPost(apiPath`/agents/${agentId}/shares/${shareId}/delete`, {})
}

// ---- shared-agent page ----

export async function fetchShare(shareId: string): Promise<ShareLanding | null> {
  return ((await apiGet(apiPath`/shares/${shareId}`, undefined, { token: null })) as ShareLanding | null) ?? null
}

/** With the user's stored token unless `token` is given; the password only when not empty. */
export async function requestShareAccess(shareId: string, pwd?: string, token?: string): Promise<ShareAccess> {
  const body = pwd ? { pwd } : {}
  const path = apiPath`/shares/${shareId}/access`
  const data = await apiPost(path, body, { token })
  return (data as ShareAccess | null) || {}
}

export async function createShareConversation(shareId: string, title: string, shareToken: string): Promise<ShareConversation> {
  return ((await apiPost(apiPath`/shares/${shareId}/conversations`, { title }, { token: shareToken })) as ShareConversation | null) || {}
}

export async function shareHistory(agentId: string | number, conversationId: string | number, shareToken: string): Promise<unknown[]> {
  const data = (await apiGet(apiPath`/agents/${agentId}/conversations/${conversationId}/messages`, { limit: 50 }, { token: shareToken })) as {
    list?: unknown
  } | null
  return Array.isArray(data?.list) ? data.list : []
}

export async function shareSend(
  agentId: string | number,
  threadId: string,
  body: { text: string; message_id: string; files: ShareFile[] },
  shareToken: string,
): Promise<void> {
  await apiPost(apiPath`/agents/${agentId}/conversations/${threadId}/chat/send`, body, { token: shareToken })
}

export async function shareUploadImage(file: File, shareToken: string): Promise<string> {
  const data = (await apiUpload('/upload-files/image', file, { token: shareToken })) as { image_url?: unknown } | null
  return typeof data?.image_url === 'string' ? data.image_url : ''
}

export async function shareUploadFile(file: File, shareToken: string): Promise<{ url: string; name: string }> {
  const data = (await apiUpload('/upload-files/file', file, { token: shareToken })) as { url?: unknown; name?: unknown } | null
  return { url: typeof data?.url === 'string' ? data.url : '', name: typeof data?.name === 'string' ? data.name : '' }
}
