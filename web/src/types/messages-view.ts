// The records of the messages view's sidebar as the service sends them: the
// agents of GET /agents and the counters of GET /badges. The account is
// types/account.ts, conversations types/conversation.ts, rooms types/room.ts.

export interface AgentRecord {
  id: string
  name?: string
  avatar?: string
  agent_type?: string
  status?: number
  gateway_key?: string
  conversation_count?: number
  bot_id?: string
  [key: string]: unknown
}

/** GET /badges as the service answers it (counters may be missing). */
export interface BadgeCounts {
  unread_message?: number
  pending_approval?: number
  contact_request?: number
  [key: string]: unknown
}

/** The agent whose conversations the agent pane shows (at least its id). */
export interface AgentPaneAgent {
  id: string
  name?: string
  [key: string]: unknown
}
