// The four GET requests of the title bar's API self-test, with the stored
// token (an "unauthorized" answer signs the user out as usual).
import { apiGet, apiPath } from '@/api/client'
import type { Account } from '@/types/account'
import type { ListAnswer } from '@/types/api'

export function fetchAccountForCheck(): Promise<Account | null | undefined> {
  return apiGet('/account')
}

export function fetchAgentsForCheck(): Promise<ListAnswer<unknown> | null | undefined> {
  return apiGet('/agents', { page: 1, page_size: 20 })
}

export function fetchConversationsForCheck(agentId: string): Promise<ListAnswer<unknown> | null | undefined> {
  return apiGet(apiPath`/agents/${agentId}/conversations`, { page: 1, page_size: 20 })
}

export function fetchMessagesForCheck(agentId: string, conversationId: string): Promise<ListAnswer<unknown> | null | undefined> {
  return apiGet(apiPath`/agents/${agentId}/conversations/${conversationId}/messages`, { limit: 30 })
}
