// Records of the host's commands as the page receives them (JSON, keys as
// the host sends them). Absent optional values arrive as null where the host
// says so, or are left out.

/** Codes of a command error record. */
export type CommandErrorCodeName =
  | 'AUTH_EXPIRED'
  | 'FORBIDDEN'
  | 'NOT_FOUND'
  | 'CONFLICT'
  | 'RATE_LIMIT'
  | 'TIMEOUT'
  | 'SERVER'
  | 'NETWORK'
  | 'PROTOCOL'

/** A classified command failure: the text to show and whether a retry may help. */
export interface CommandError {
  code: CommandErrorCodeName
  message: string
  retryable: boolean
}

/** Result record of tryCommand: exactly one of data and err is meaningful. */
export type CommandResult<T> = { ok: true; data: T | null; err: null } | { ok: false; data: null; err: CommandError }

/** The Error that callCommand rejects with. */
export interface CommandFailure extends Error {
  code: CommandErrorCodeName
  retryable: boolean
}

export type StreamState = 'idle' | 'connecting' | 'live' | 'backoff' | 'auth_failed'

/** The stream engine's state (`stream_status`, event `stream_state`); times in ms since the epoch. */
export interface StreamStatus {
  state: StreamState
  since?: number
  attempt?: number
  next_at?: number
}

/** One stored message as the message-cache commands return it. */
export type MessageRow = {
  id: string
  account_id: string
  agent_id: string | null
  conversation_id: string
  thread_id: string | null
  room_id: string | null
  /** Agent conversations: 0 user, 1 assistant, 2 system; rooms: the sender type. */
  role: number
  kind: string
  content: string
  extra_json: string | null
  seq: number
  /** Milliseconds. */
  created_at: number
  state: number
  origin: number
  revoked: number
  deleted_at: number | null
}

/** Answer of `messages_before` (a host that offers it). */
export interface MessagesPage {
  messages: Array<Pick<MessageRow, 'id' | 'role' | 'content' | 'created_at' | 'seq' | 'extra_json'>>
  exhausted: boolean
  cloud_expired: boolean
}

/** One full-text hit of `search_messages`. */
export interface SearchHit {
  message_id: string
  account_id: string
  conversation_id: string
  content: string
  seq: number
  created_at: number
}

/** Attachment states: 0 queued, 1 downloading, 2 done, 3 skipped, 4 failed, 5 reclaimed. */
export type AttachmentState = 0 | 1 | 2 | 3 | 4 | 5

/** The page's view of one attachment download (`download_list`). */
export interface DlTask {
  id: string
  name: string | null
  url: string
  size: number | null
  done: number
  state: AttachmentState
  local_path: string | null
  is_image: boolean
  created_at: number
  downloaded_at: number | null
  pinned: boolean
}

/** Storage figures (`storage_usage`). */
export interface StorageUsage {
  db_bytes: number
  files_bytes: number
  files_limit: number
  logs_bytes: number
  files_dir: string
}

export type StorageScope = 'files' | 'all'

/** `boot_status`. */
export interface BootStatus {
  has_data: boolean
  message_count: number
}

export type UpdateStage = 'checking' | 'available' | 'downloading' | 'progress' | 'ready' | 'up_to_date' | 'error'

/** Payload of `update_state`; absent optional fields are left out. */
export interface UpdateStatePayload {
  stage: UpdateStage | string
  version?: string
  notes?: string
  message?: string
  downloaded?: number
  total?: number
  manual?: boolean
}

/** One room message handed to `room_messages_ingest`; other keys are ignored. */
export interface RoomMsgDto {
  id: string
  seq?: number
  sender_type?: number
  sender_account_id?: string | null
  sender_agent_id?: string | null
  sender_name?: string | null
  sender_avatar?: string | null
  kind?: string
  content?: string
  created_at?: number
  files?: unknown[] | null
  extra?: unknown
}

/** One agent-conversation message handed to `conv_messages_ingest`. */
export interface ConvMsgDto {
  id: string
  conversation_id: string
  role: number
  content: string
  created_at: number
  agent_id?: string | null
  thread_id?: string | null
  kind?: string | null
  extra_json?: string | null
  seq?: number | null
}

/** Arguments of a command that takes none. */
type NoArgs = Record<string, never> | undefined

/** Every host command the page calls: arguments and result. */
export interface HostCommandMap {
  token_set: { args: { token: string }; result: null }
  token_clear: { args: NoArgs; result: null }
  stream_status: { args: NoArgs; result: StreamStatus }
  search_messages: { args: { accountId: string; kw: string; limit?: number }; result: SearchHit[] }
  active_thread_set: { args: { threadId: string | null }; result: null }
  app_activate: { args: NoArgs; result: null }
  room_messages_ingest: { args: { roomId: string; messages: RoomMsgDto[] }; result: number }
  room_messages_recent: { args: { roomId: string; limit: number }; result: MessageRow[] }
  room_messages_before: { args: { roomId: string; beforeSeq: number; limit: number }; result: MessageRow[] }
  conv_messages_ingest: { args: { messages: ConvMsgDto[] }; result: number }
  conv_messages_recent: { args: { conversationId: string; limit: number }; result: MessageRow[] }
  conv_messages_before: { args: { conversationId: string; beforeSeq: number; limit: number }; result: MessageRow[] }
  messages_before: {
    args: { accountId: string; conversationId: string; beforeSeq: number; limit: number }
    result: MessagesPage
  }
  conversation_cloud_expired: { args: { accountId: string; conversationId: string }; result: boolean }
  boot_status: { args: NoArgs; result: BootStatus }
  avatar_cache: { args: { url: string }; result: string }
  download_start: {
    args: { url: string; name: string | null; size: number | null; maxBytes: number | null }
    result: string
  }
  download_cancel: { args: { id: string }; result: null }
  download_list: { args: NoArgs; result: DlTask[] }
  storage_usage: { args: NoArgs; result: StorageUsage }
  storage_clear: { args: { scope: StorageScope }; result: null }
  update_check: { args: { manual: boolean }; result: null }
  update_install: { args: { restart: boolean }; result: null }
  share_stream_start: { args: { token: string }; result: null }
  share_stream_stop: { args: NoArgs; result: null }
  log_tail: { args: { lines: number }; result: string }
  log_append: {
    args: { level: string; module: string; message: string; fields: Record<string, unknown> | null }
    result: null
  }
  log_open_dir: { args: NoArgs; result: string }
  fake_thinking_start: { args: { threadId: string; agentName?: string }; result: null }
  fake_thinking_stop: { args: { threadId: string }; result: null }
}

/** Logical names of the page and the host commands they stand for. */
export interface CommandAliases {
  'auth.setToken': 'token_set'
  'auth.clearToken': 'token_clear'
  'conn.status': 'stream_status'
  'msg.search': 'search_messages'
  'room.ingest': 'room_messages_ingest'
  'attach.download': 'download_start'
  'attach.cancel': 'download_cancel'
  'attach.list': 'download_list'
  'ui.activeThread': 'active_thread_set'
  'ui.activate': 'app_activate'
  'sys.updateCheck': 'update_check'
  'sys.updateInstall': 'update_install'
  'sys.storageUsage': 'storage_usage'
  'sys.storageClear': 'storage_clear'
  'share.streamStart': 'share_stream_start'
  'share.streamStop': 'share_stream_stop'
}

/** A name the page may call: a host command or one of its logical names. */
export type CommandName = keyof HostCommandMap | keyof CommandAliases
type Target<N extends CommandName> = N extends keyof CommandAliases ? CommandAliases[N] : N
export type CommandArgs<N extends CommandName> = HostCommandMap[Target<N>]['args']
export type CommandResultOf<N extends CommandName> = HostCommandMap[Target<N>]['result']

/** The build's figures in /build-info.json, beside the page. */
export interface BuildInfo {
  version: string
  build: string
  commit: string
}
