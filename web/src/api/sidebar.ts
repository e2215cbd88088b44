// Requests of the messages view's sidebar: the badge counters (GET /badges),
// the agents of the sidebar and their conversation lists, the agents that
// can join a room, and a new conversation from the sidebar's dialogs.
import { apiGet, apiPath, apiPost } from '@/api/client'
import type { Conversation } from '@/types/conversation'
import type { AgentRecord, BadgeCounts } from '@/types/messages-view'

const listOf = <T>(data: unknown): T[] => {
  const list = (data as { list?: unknown } | null | undefined)?.list
  return Array.isArray(list) ? (list as T[]) : []
}

export function fetchBadges(): Promise<BadgeCounts | null | undefined> {
  return apiGet('/badges')
}

export async function listSidebarAgents(): Promise<AgentRecord[]> {
  return listOf<AgentRecord>(await apiGet('/agents', { limit: 100 }))
}

/** The agents that can be added to a room. Null when the answer has no list. */
export async function listAddableAgents(): Promise<AgentRecord[] | null> {
  const data = (await apiGet('/agents', { page: 1, page_size: 50 })) as { list?: unknown } | null
  return Array.isArray(data?.list) ? (data.list as AgentRecord[]) : null
}

export async function listAgentConversations(agentId: string, params: Record<string, number>): Promise<Conversation[]> {
  return listOf<Conversation>(await apiGet(apiPath`/agents/${agentId}/conversations`, params))
}

export function createAgentConversation(agentId: string, title?: string): Promise<{ id?: string } | null | undefined> {
  const body: Record<string, string> = { thread_id: `td-${Date.now()}` }
  if (title) body.title = title
  return apiPost(apiPath`/agents/${agentId}/conversations`, body)
}
