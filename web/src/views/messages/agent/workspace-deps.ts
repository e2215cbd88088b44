// What the agent pane's controllers use from outside: the application
// store's conversation state, the host's message cache and thinking ticker,
// the service requests, the live frames, the log and the clock. The pane
// passes the real ones; tests pass their own.
import { newClientId } from '@/composables/chat/send-rules'
import { decideApproval } from '@/api/approvals'
import * as convApi from '@/api/conversations'
import * as uploadsApi from '@/api/uploads'
import {
  convMessagesBefore,
  ingestConvMessages,
  isCloudExpired,
  loadMessagesBefore,
  recentConvMessages,
  startThinking,
  stopThinking,
} from '@/host/bridge'
import { PageLogger } from '@/host/logger'
import { AppStore, replaceAgentConversations } from '@/store/app-store'
import { subscribeFrames } from '@/store/frame-dispatcher'
import type { ConvAgent, ConvMessage, ConvMsgDto, ConvState, Conversation, LiveFrame, MessageRow } from '@/types/conversation'

/** The conversation state of the application store. */
export interface ConvStore {
  me: { id?: unknown; name?: unknown; avatar?: unknown } | null
  agents: ConvAgent[]
  conversations: Conversation[]
  convMessages: Record<string, ConvMessage[]>
  convState: Record<string, ConvState>
  convError: Record<string, string>
  activeThread: Conversation | null
  focusThreadId: string
  streamStatus: string
}

export interface HostOps {
  recentConvMessages(conversationId: string, limit: number): Promise<MessageRow[] | null>
  convMessagesBefore(conversationId: string, beforeSeq: number, limit: number): Promise<MessageRow[] | null>
  ingestConvMessages(messages: ConvMsgDto[]): Promise<number>
  loadMessagesBefore(accountId: string, conversationId: string, beforeSeq: number, limit: number): Promise<unknown>
  isCloudExpired(accountId: string, conversationId: string): Promise<boolean>
  startThinking(threadId: string, agentName: string): Promise<void>
  stopThinking(threadId: string): Promise<void>
}

export interface Logger {
  debug(module: string, message: string, fields?: Record<string, unknown>): void
  info(module: string, message: string, fields?: Record<string, unknown>): void
  warn(module: string, message: string, fields?: Record<string, unknown>): void
}

export type ConvApi = typeof convApi & typeof uploadsApi & { decideApproval: (id: string, approve: boolean) => Promise<void> }

export interface WorkspaceDeps {
  store: ConvStore
  replaceAgentConversations(agentId: string, list: Conversation[]): void
  host: HostOps
  api: ConvApi
  log: Logger
  subscribeFrames(listener: (frame: LiveFrame) => void): () => void
  handleUnauthorized(err: unknown): boolean
  showToast(text: string): void
  /** The pane's agent. */
  paneAgent(): ConvAgent | null
  now(): number
  random(): number
  /** A new client id for an optimistic message. */
  newId(): string
}

/** The real dependencies, with the pane's callbacks. */
export function defaultDeps(pane: Pick<WorkspaceDeps, 'handleUnauthorized' | 'showToast' | 'paneAgent'>): WorkspaceDeps {
  return {
    store: AppStore,
    replaceAgentConversations: (id, list) => replaceAgentConversations(id, list),
    host: {
      recentConvMessages: (id, limit) => recentConvMessages(id, limit),
      convMessagesBefore: (id, seq, limit) => convMessagesBefore(id, seq, limit),
      ingestConvMessages: (list) => ingestConvMessages(list),
      loadMessagesBefore: (a, c, seq, limit) => loadMessagesBefore(a, c, seq, limit),
      isCloudExpired: (a, c) => isCloudExpired(a, c),
      startThinking: (t, name) => startThinking(t, name),
      stopThinking: (t) => stopThinking(t),
    },
    api: { ...convApi, ...uploadsApi, decideApproval: (id, approve) => decideApproval(id, approve) },
    log: PageLogger as Logger,
    subscribeFrames: (listener) => subscribeFrames(listener),
    now: () => Date.now(),
    random: () => Math.random(),
    newId: newClientId,
    ...pane,
  }
}

export const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))
export const errorText = (e: unknown, fallback: string): string => {
  const m = e instanceof Error ? e.message : typeof e === 'string' ? e : ''
  return m || fallback
}

/** The thread's message list in the store (created when missing), as the store's reactive list. */
export function threadMessages(store: ConvStore, tid: string): ConvMessage[] {
  if (!store.convMessages[tid]) store.convMessages[tid] = []
  return store.convMessages[tid] as ConvMessage[]
}
