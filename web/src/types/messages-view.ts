// The records of the messages view: the signed-in account, the sidebar's
// agents and their conversation items, as the service sends them.

export interface AccountRecord {
  id: string
  name?: string
  email?: string
  avatar?: string
  [key: string]: unknown
}

export interface AgentRecord {
  id: string
  name?: string
  avatar?: string
  agent_type?: string
  status?: number
  conversation_count?: number
  bot_id?: string
  [key: string]: unknown
}

export interface ConversationItem {
  id: string
  thread_id?: string
  agent_id?: string
  [key: string]: unknown
}
