// Live frames as the host forwards them (events `frame` and `share_frame`).
// The members of data and message are the service's and reach the page
// unchanged; only the fields the page reads are named here.
import type { RoomMessageItem } from '@/types/room'

/** An inline approval carried by a reply frame. */
export type FrameApproval = {
  approval_id?: string
  expires_in_ms?: number
  title?: string
  options?: Array<{ name?: string; option_id?: string }>
  id?: string | number
  [key: string]: unknown
}

/** Members of a frame's data that the page reads. */
export type FrameData = {
  // global state
  approval?: FrameApproval | null
  approval_id?: string | number
  status?: string
  unread_count?: number | string
  preview?: string
  last_message_at?: number
  agent_id?: string | number
  // replies of agent conversations and of the shared agent
  text?: string
  message_id?: string | number
  done?: boolean
  files?: unknown[]
  message_info?: { files?: unknown[]; [key: string]: unknown }
  tool_events?: unknown[]
  agent_thoughts?: unknown[]
  /** Set on the host's synthetic thinking frames. */
  fake?: boolean
  [key: string]: unknown
}

/** The service's room message record inside a room frame. */
export type FrameRoomMessage = {
  id?: string | number
  room_id?: string | number
  seq?: number
  sender_type?: number
  sender_account_id?: string | null
  sender_agent_id?: string | null
  sender_name?: string | null
  sender_avatar?: string | null
  kind?: string
  content?: string
  status?: string | number
  created_at?: number
  files?: unknown[] | null
  extra?: unknown
  [key: string]: unknown
}

/** Frame types the page acts on itself; any other type reaches the subscribers. */
export type KnownFrameType =
  | 'session_kicked'
  | 'approval_new'
  | 'approval_decided'
  | 'contact_changed'
  | 'contact-changed'
  | 'room_summary_updated'
  | 'room-summary-updated'
  | 'room_unread'
  | 'reply'

/** One live frame; an absent field is left out of the JSON. */
export type SseFrame = {
  type?: KnownFrameType | string
  account_id?: string
  thread_id?: string
  bot_id?: string
  room_id?: string
  id?: string
  title?: string
  avatar?: string
  seq?: number
  message?: FrameRoomMessage
  data?: FrameData
}

/** A live frame as the room chat reads it: its message only when that has an id. */
export type RoomFrame = {
  type?: string
  room_id?: string
  data?: Record<string, unknown>
  message?: RoomMessageItem
}
