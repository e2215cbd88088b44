// The records that the application store holds in its lists, with the fields
// that the store and the frame dispatcher read. The views' own record types
// (conversation, room, agent) carry the rest.
import type { AgentRecord } from '@/types/agent'

export interface StoreConversation {
  id?: string | number
  thread_id?: string
  agent_id?: string | number
  unread_count?: number
  last_message_preview?: string
  last_message_at?: number
  conversation_info?: { muted?: boolean } | null
}

export interface StoreRoom {
  id?: string | number
  title?: string
  avatar?: string
  unread_count?: number
  last_message_preview?: string
  last_message_at?: number
}

export type StoreAgent = AgentRecord

/** Loading state of one conversation. */
export type StoreConvState = 'idle' | 'loading' | 'ready' | 'empty' | 'error'

/** Status of the page's side of the live stream. */
export type StreamLinkStatus = 'idle' | 'connected' | 'reconnecting'
