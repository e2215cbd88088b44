// Requests of the rooms area: the room list, room creation, messages
// (paging, search, send, recall, read marks) and membership. One function
// per endpoint; every id travels as one encoded path segment.
import { apiGet, apiPath, apiPost, apiUpload } from '@/api/client'
import type { ListAnswer } from '@/types/api'
import type { RoomDetailAnswer, RoomMessageItem, RoomPageQuery, RoomRecord, RoomSendBody } from '@/types/room'

export function listRooms(): Promise<ListAnswer<RoomRecord> | null | undefined> {
  return apiGet('/rooms', { limit: 100 })
}

export function createDirectRoom(peerAccountId: string): Promise<RoomRecord | null | undefined> {
  return apiPost('/rooms', { peer_account_id: peerAccountId })
}

export function createGroupRoom(title: string, memberIds: string[], agentIds: string[]): Promise<RoomRecord | null | undefined> {
  return apiPost('/rooms/group', { title, member_ids: memberIds, agent_ids: agentIds })
}

export function getRoomDetail(roomId: string): Promise<RoomDetailAnswer | null | undefined> {
  return apiGet(apiPath`/rooms/${roomId}`)
}

export function getRoomMessages(roomId: string, q: RoomPageQuery = {}): Promise<ListAnswer<RoomMessageItem> | null | undefined> {
  return apiGet(apiPath`/rooms/${roomId}/messages`, {
    before_seq: q.before_seq,
    after_seq: q.after_seq,
    limit: q.limit ?? 30,
  })
}

export function searchRoomMessages(roomId: string, keyword: string): Promise<ListAnswer<RoomMessageItem> | null | undefined> {
  return apiGet(apiPath`/rooms/${roomId}/messages/search`, { keyword, limit: 20 })
}

export function sendRoomMessage(roomId: string, body: RoomSendBody): Promise<RoomMessageItem | null | undefined> {
  return apiPost(apiPath`/rooms/${roomId}/messages`, body)
}

export function recallRoomMessage(roomId: string, messageId: string): Promise<Partial<RoomMessageItem> | null | undefined> {
  return apiPost(apiPath`/rooms/${roomId}/messages/${messageId}/recall`, {})
}

export function markRoomReadTo(roomId: string, seq: number): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/read`, { seq })
}

export function setRoomTitle(roomId: string, title: string): Promise<{ title?: string } | null | undefined> {
  return apiPost(apiPath`/rooms/${roomId}/title`, { title })
}

export function setRoomAvatar(roomId: string, avatar: string): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/avatar`, { avatar })
}

export function setMyRoomNickname(roomId: string, nickname: string): Promise<{ nickname?: string } | null | undefined> {
  return apiPost(apiPath`/rooms/${roomId}/members/me/nickname`, { nickname })
}

export function addRoomMember(roomId: string, accountId: string): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/members`, { account_id: accountId })
}

export function removeRoomMember(roomId: string, accountId: string): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/members/${accountId}/remove`, {})
}

export function addRoomAgent(roomId: string, agentId: string): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/agents`, { agent_id: agentId })
}

export function removeRoomAgent(roomId: string, agentId: string): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/agents/${agentId}/remove`, {})
}

export function setRoomAgentAutoReply(roomId: string, agentId: string, enabled: boolean): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/agents/${agentId}/auto-reply`, { enabled })
}

export function leaveRoom(roomId: string): Promise<unknown> {
  return apiPost(apiPath`/rooms/${roomId}/leave`, {})
}

export function uploadRoomImage(file: File): Promise<{ image_url?: string } | null | undefined> {
  return apiUpload('/upload-files/image', file)
}

export function uploadRoomFile(file: File): Promise<{ url?: string; name?: string } | null | undefined> {
  return apiUpload('/upload-files/file', file)
}
