// Requests of the contacts view: contacts, contact requests, lookup, remark,
// delete, and opening a one-to-one chat.
import { apiGet, apiPath, apiPost } from '@/api/client'
import type { ContactRecord, ContactRequestsAnswer, DirectRoom, LookupAnswer } from '@/types/contact'

export async function listContacts(): Promise<ContactRecord[]> {
  const data = (await apiGet('/contacts')) as { list?: unknown } | null
  return Array.isArray(data?.list) ? (data.list as ContactRecord[]) : []
}

export async function listContactRequests(): Promise<ContactRequestsAnswer> {
  return ((await apiGet('/contacts/requests')) as ContactRequestsAnswer | null) || {}
}

export async function acceptContactRequest(id: string | number): Promise<void> {
  await apiPost(apiPath`/contacts/requests/${id}/accept`, {})
}

export async function rejectContactRequest(id: string | number): Promise<void> {
  await apiPost(apiPath`/contacts/requests/${id}/reject`, {})
}

export async function lookupContact(email: string): Promise<LookupAnswer> {
  return ((await apiPost('/contacts/lookup', { email })) as LookupAnswer | null) || {}
}

/** The greeting is left out when empty. */
export async function sendContactRequest(email: string, message?: string): Promise<void> {
  await apiPost('/contacts/requests', message ? { email, message } : { email })
}

export async function setContactRemark(id: string | number, remark: string): Promise<void> {
  await apiPost(apiPath`/contacts/${id}/remark`, { remark })
}

export async function deleteContact(id: string | number): Promise<void> {
  await apiPost(apiPath`/contacts/${id}/delete`, {})
}

export async function openDirectRoom(peerAccountId: string | number): Promise<DirectRoom> {
  const room = (await apiPost('/rooms', { peer_account_id: peerAccountId })) as DirectRoom | null
  if (!room || room.id === undefined || room.id === null || room.id === '') throw new Error('发起聊天失败')
  return room
}
