// Requests of agent conversations: lists, message pages, read marks, sending
// and stopping, rename/pin/mute/delete, and the agent's pending approvals
// shown inside a conversation. Every id is one encoded path segment.
import { apiGet, apiPath, apiPost } from '@/api/client'
import type { ListAnswer } from '@/types/api'
import type { Conversation, ConversationPatch, InlineApproval, MessagePage, ReadMark, SendBody, ServiceConvMessage } from '@/types/conversation'

const listOf = <T>(data: unknown): T[] => {
  const list = (data as ListAnswer<T> | null | undefined)?.list
  return Array.isArray(list) ? list : []
}

/** GET /agents/{agentId}/conversations (limit 50 by default). */
export async function listConversations(agentId: string, limit = 50): Promise<Conversation[]> {
  const data = await apiGet(apiPath`/agents/${agentId}/conversations`, { limit })
  return listOf<Conversation>(data)
}

/** One page of messages, newest `limit`, or the page before message `before`. */
export async function listMessages(agentId: string, conversationId: string, opts: { limit?: number; before?: string } = {}): Promise<MessagePage> {
  const params: Record<string, unknown> = { limit: opts.limit ?? 20 }
  if (opts.before) params.before = opts.before
  const data = await apiGet(apiPath`/agents/${agentId}/conversations/${conversationId}/messages`, params)
  const list = listOf<ServiceConvMessage>(data)
  const more = (data as ListAnswer<unknown> | null)?.has_more
  return { list, has_more: more !== false }
}

export async function markConversationRead(agentId: string, conversationId: string): Promise<ReadMark> {
  const data = await apiPost(apiPath`/agents/${agentId}/conversations/${conversationId}/read`, {})
  return (data && typeof data === 'object' ? data : {}) as ReadMark
}

/** POST …/conversations/{threadId}/chat/send. */
export async function sendChatMessage(agentId: string, threadId: string, body: SendBody): Promise<void> {
  await apiPost(apiPath`/agents/${agentId}/conversations/${threadId}/chat/send`, body)
}

/** Stops the agent's running reply in the thread. */
export async function stopChatReply(agentId: string, threadId: string, now: number = Date.now()): Promise<void> {
  await apiPost(apiPath`/agents/${agentId}/conversations/${threadId}/chat/send`, {
    text: '/stop',
    message_id: `stop-${now}`,
    files: [],
  })
}

/** Rename, pin or mute. */
export async function updateConversation(agentId: string, conversationId: string, patch: ConversationPatch): Promise<void> {
  await apiPost(apiPath`/agents/${agentId}/conversations/${conversationId}`, patch)
}

export async function deleteConversation(agentId: string, conversationId: string): Promise<void> {
  await apiPost(apiPath`/agents/${agentId}/conversations/${conversationId}/delete`, {})
}

/** The account's pending approvals (first page of 50), for the cards inside conversations. */
export async function listPendingApprovals(): Promise<InlineApproval[]> {
  const data = await apiGet('/approvals', { status: 'pending', current_page: 1, page_size: 50 })
  return listOf<InlineApproval>(data)
}
