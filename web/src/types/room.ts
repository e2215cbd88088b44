// Rooms as the service sends them and as the page holds them: the room list
// record, one room message, and the cached room detail (members and agents).

/** Extra record of a room's newest message, as GET /rooms gives it. */
export interface RoomLastMessageExtra {
  mention_account_ids?: string[]
  mentions?: Array<{ account_id?: string }>
  [key: string]: unknown
}

/** One room of GET /rooms. type 0 is a one-to-one room, 1 a group. */
export interface RoomRecord {
  id: string
  type: number
  title?: string
  avatar?: string
  member_count?: number
  owner_account_id?: string
  unread_count?: number
  last_message_preview?: string
  /** Seconds or milliseconds since the epoch (above 10^12: milliseconds). */
  last_message_at?: number
  last_message_extra?: RoomLastMessageExtra | null
  last_read_seq?: number
  peer_name?: string
  peer_remark?: string
  peer_avatar?: string
  peer_email?: string
  peer_contact_ok?: boolean
  created_at?: number
  message_count?: number
  [key: string]: unknown
}

/** One attachment of a room message. */
export interface RoomFile {
  url: string
  name?: string
  media_kind?: string
  is_image?: boolean
  size?: number
  mime?: string
  [key: string]: unknown
}

export interface RoomDispatch {
  dispatched?: string[]
  failed?: Array<{ agent_id?: string; reason?: string }>
}

/** One message of a room, ascending by seq in the page's list. */
export interface RoomMessageItem {
  id: string
  room_id: string
  /** 0 while the service has not confirmed the message. */
  seq: number
  /** 0 person, 1 agent, 2 system. */
  sender_type: number
  sender_account_id: string | null
  sender_agent_id: string | null
  sender_name?: string
  sender_avatar?: string
  kind?: string
  content: string
  /** 1 normal, 2 recalled. */
  status: number
  /** Seconds since the epoch (values above 10^12 are read as milliseconds). */
  created_at: number
  files?: RoomFile[]
  extra?: Record<string, unknown>
  dispatch?: RoomDispatch
  /** The sender's own id for the message, echoed by the service. */
  client_msg_id?: string
  _pending?: boolean
  _failed?: boolean
  /** The service's text when it refused the send itself. */
  _failReason?: string
  /** The agents assigned when the message was sent, kept for its resends (group rooms). */
  _assigned?: string[]
  [key: string]: unknown
}

/** One person of a room. role 1 is the owner. */
export interface RoomMemberItem {
  id?: string
  account_id?: string
  role?: number
  nickname?: string
  name?: string
  remark?: string
  email?: string
  avatar?: string
  status?: number
  joined_at?: number
  last_read_seq?: number
  [key: string]: unknown
}

/** One agent of a room. auto_reply 1 answers everything, else only @-mentions. */
export interface RoomAgentItem {
  id?: string
  agent_id?: string
  agent_name?: string
  agent_avatar?: string
  agent_type?: string
  nickname?: string
  online?: number
  auto_reply?: number
  owner_account_id?: string
  [key: string]: unknown
}

export interface RoomDetailEntry {
  members: RoomMemberItem[]
  agents: RoomAgentItem[]
}

/** GET /rooms/{id}: the room with its members and agents. */
export interface RoomDetailAnswer extends Partial<RoomRecord> {
  members?: RoomMemberItem[]
  agents?: RoomAgentItem[]
}

/** The paging of GET /rooms/{id}/messages. */
export interface RoomPageQuery {
  before_seq?: number
  after_seq?: number
  limit?: number
}

/** The body of POST /rooms/{id}/messages. */
export interface RoomSendBody {
  kind: 'text'
  content: string
  files: Array<Pick<RoomFile, 'url' | 'name' | 'media_kind' | 'is_image'>>
  extra: Record<string, unknown>
  /** The sender's id of the message: a resend with the same id is stored once. */
  client_msg_id: string
  target_agent_ids?: string[]
}
