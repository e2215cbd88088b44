// The agent record as the contacts view and the agent panels read it.

export interface AgentInfo {
  description?: unknown
  plugin_version?: unknown
  [key: string]: unknown
}

export interface AgentRecord {
  id: string | number
  name?: string
  avatar?: string
  agent_type?: string
  bot_id?: string
  gateway_key?: string
  status?: number
  agent_info?: AgentInfo | null
  conversation_count?: number | string
  last_seen_at?: number | string
  created_at?: number | string
  total_token_count?: number | string
}

export type AgentTypeCode = 'HERMES' | 'DEEPSEEK_TESSALY'

export interface CreateAgentBody {
  name: string
  agent_type: AgentTypeCode
}

export interface UpdateAgentBody {
  name: string
  avatar?: string
  agent_info: AgentInfo
}
