// Records of agent conversations as the page holds them: conversations,
// their messages, attachments, execution steps, live reply frames and the
// approvals shown inside a conversation.
import type { AgentRecord } from '@/types/messages-view'

/** "user" is the signed-in person; "assistant" the agent. */
export type MessageRole = 'user' | 'assistant' | 'system'

export type ConvState = 'idle' | 'loading' | 'ready' | 'empty' | 'error'

/** One attachment of a message, after normalisation. */
export interface ConvAttachment {
  url: string
  name: string
  media_kind: string
  is_image: boolean
  size?: unknown
  mime?: unknown
}

/** One execution step of an agent (tool call, thought, retrieval…). */
export interface ThoughtEvent {
  id?: unknown
  event?: unknown
  tool?: unknown
  thought?: unknown
  observation?: unknown
  latency?: unknown
  created_at?: unknown
  [key: string]: unknown
}

export interface ConvMessageInfo {
  files?: ConvAttachment[]
  tool_events?: ThoughtEvent[]
  agent_thoughts?: ThoughtEvent[]
  [key: string]: unknown
}

/** The page's form of one message of an agent conversation. */
export interface ConvMessage {
  id: string
  message_id?: string
  message_role: string
  message_content: string
  message_info: ConvMessageInfo
  files?: ConvAttachment[]
  /** Seconds since the epoch (values above 10^12 are milliseconds). */
  created_at: number
  seq?: number
  kind?: string
  message_type?: string
  _streaming?: boolean
  _pending?: boolean
  _failed?: boolean
  /** The service's text when it refused the send itself. */
  _failReason?: string
  [key: string]: unknown
}

export interface ConversationInfo {
  muted?: boolean
  [key: string]: unknown
}

/** A conversation record as the service sends it. */
export interface Conversation {
  id?: string
  thread_id: string
  agent_id?: string
  title?: string
  pinned?: number
  conversation_info?: ConversationInfo
  unread_count?: number
  last_read_seq?: number
  last_message_preview?: string
  last_message_at?: number
  message_count?: number
  total_token_count?: number
  created_at?: number | string
  [key: string]: unknown
}

/** The agent fields the conversation views read: the sidebar's agent record. */
export type ConvAgent = AgentRecord

// The stored message row and the row handed to the message cache are the
// host's records (types/host.ts).
export type { ConvMsgDto, MessageRow } from './host'

/** A message as the service sends it. */
export interface ServiceConvMessage {
  id?: unknown
  message_id?: unknown
  message_role?: unknown
  message_content?: unknown
  message_type?: unknown
  kind?: unknown
  message_info?: unknown
  files?: unknown
  seq?: unknown
  created_at?: unknown
  [key: string]: unknown
}

export interface MessagePage {
  list: ServiceConvMessage[]
  has_more: boolean
}

export type AttachmentStatus = 'uploading' | 'done' | 'error'

/** An attachment of the composer before it is sent. */
export interface PendingAttachment {
  id: string
  kind: 'image' | 'file'
  name: string
  file: File | Blob
  preview: string
  status: AttachmentStatus
  url: string
  error: string
}

/** The attachment as a send request carries it. */
export interface OutgoingFile {
  url: string
  name: string
  media_kind: string
  is_image: boolean
}

/** An approval shown inside a conversation. */
export interface InlineApproval {
  id: string
  agent_id?: string
  agent_name?: string
  agent_avatar?: string
  action?: string
  risk_level?: number
  payload_preview?: string
  payload_digest?: string
  remain_seconds?: number
  expires_at?: number
  created_at?: number
  _remain?: number
  _busy?: boolean
  _leaving?: boolean
  _error?: boolean
  /** Built from a reply frame; the service's record replaces it. */
  _fromFrame?: boolean
  [key: string]: unknown
}

/** The approval request a reply frame may carry. */
export interface FrameApprovalRequest {
  approval_id?: unknown
  expires_in_ms?: unknown
  title?: unknown
  options?: unknown
}

/** The `data` of a live reply frame. */
export interface ReplyFrameData {
  text?: unknown
  message_id?: unknown
  done?: unknown
  status?: unknown
  files?: unknown
  message_info?: { files?: unknown; [key: string]: unknown }
  tool_events?: unknown
  agent_thoughts?: unknown
  approval?: FrameApprovalRequest | null
  fake?: unknown
  [key: string]: unknown
}

export interface LiveFrame {
  type?: unknown
  thread_id?: unknown
  data?: ReplyFrameData
  [key: string]: unknown
}

/** The read mark POST …/read answers. */
export interface ReadMark {
  unread_count?: unknown
  last_read_seq?: unknown
}

/** The body of POST …/chat/send. */
export interface SendBody {
  text: string
  message_id: string
  agent_id: string
  thread_id: string
  files?: OutgoingFile[]
}

/** The body of a rename, pin or mute. */
export interface ConversationPatch {
  title?: string
  pinned?: 0 | 1
  conversation_info?: ConversationInfo
}
