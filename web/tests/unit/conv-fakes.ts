// A recorded stand-in for the agent pane's dependencies: an in-memory store,
// a scripted service and host, and a log that keeps its lines.
import { reactive } from 'vue'
import type { WorkspaceDeps, ConvStore } from '@/views/messages/agent/workspace-deps'
import type { ConvAgent, Conversation, LiveFrame, MessageRow, ServiceConvMessage } from '@/types/conversation'

export interface Call {
  name: string
  args: unknown[]
}

export function makeStore(over: Partial<ConvStore> = {}): ConvStore {
  return reactive({
    me: { id: 'acc-1', name: '演示用户' },
    agents: [],
    conversations: [],
    convMessages: {},
    convState: {},
    convError: {},
    activeThread: null,
    focusThreadId: '',
    streamStatus: 'connected',
    ...over,
  }) as ConvStore
}

export const agent: ConvAgent = { id: 'agt/1', name: 'Hermes', gateway_key: 'gk', status: 1 }

export function conv(tid: string, over: Partial<Conversation> = {}): Conversation {
  return { id: `c-${tid}`, thread_id: tid, agent_id: agent.id, title: tid, created_at: 100, ...over }
}

export function svcMsg(id: string, role: string, content: string, seq: number, created_at = seq * 10): ServiceConvMessage {
  return { id, message_id: id, message_role: role, message_content: content, seq, created_at, message_info: {} }
}

export function row(id: string, role: number, content: string, seq: number): MessageRow {
  return { id, role, content, seq, created_at: seq * 10_000, kind: 'text', extra_json: null, account_id: '', agent_id: null, conversation_id: '', thread_id: null, room_id: null, state: 0, origin: 0, revoked: 0, deleted_at: null }
}

type Handler = (...args: unknown[]) => unknown

/** Deps whose service and host answer through `on`; every call is recorded. */
export function makeDeps(over: Partial<WorkspaceDeps> = {}) {
  const calls: Call[] = []
  const handlers: Record<string, Handler> = {}
  const logs: { level: string; module: string; message: string; fields?: Record<string, unknown> }[] = []
  const toasts: string[] = []
  const frameListeners = new Set<(f: LiveFrame) => void>()
  let idSeq = 0
  const record =
    (name: string, fallback: Handler) =>
    async (...args: unknown[]) => {
      calls.push({ name, args })
      const h = handlers[name] ?? fallback
      return h(...args)
    }
  const api = {
    listConversations: record('listConversations', () => []),
    listMessages: record('listMessages', () => ({ list: [], has_more: false })),
    markConversationRead: record('markConversationRead', () => ({})),
    sendChatMessage: record('sendChatMessage', () => undefined),
    stopChatReply: record('stopChatReply', () => undefined),
    updateConversation: record('updateConversation', () => undefined),
    deleteConversation: record('deleteConversation', () => undefined),
    listPendingApprovals: record('listPendingApprovals', () => []),
    decideApproval: record('decideApproval', () => undefined),
    uploadImage: record('uploadImage', () => ({ url: 'http://files/img.png' })),
    uploadFile: record('uploadFile', () => ({ url: 'http://files/a.bin', name: '' })),
  }
  const host = {
    recentConvMessages: record('recentConvMessages', () => null),
    convMessagesBefore: record('convMessagesBefore', () => null),
    ingestConvMessages: record('ingestConvMessages', () => 0),
    loadMessagesBefore: record('loadMessagesBefore', () => null),
    isCloudExpired: record('isCloudExpired', () => false),
    startThinking: record('startThinking', () => undefined),
    stopThinking: record('stopThinking', () => undefined),
  }
  const log = (level: string) => (module: string, message: string, fields?: Record<string, unknown>) => logs.push({ level, module, message, fields })
  const deps = {
    store: makeStore(),
    replaceAgentConversations(agentId: string, list: Conversation[]) {
      deps.store.conversations = [
        ...deps.store.conversations.filter((c) => c.agent_id !== agentId),
        ...list.map((c) => ({ agent_id: agentId, ...c })),
      ]
    },
    host,
    api,
    log: { debug: log('debug'), info: log('info'), warn: log('warn') },
    subscribeFrames(listener: (f: LiveFrame) => void) {
      frameListeners.add(listener)
      return () => frameListeners.delete(listener)
    },
    handleUnauthorized: (e: unknown) => (e as { code?: string })?.code === 'unauthorized',
    showToast: (t: string) => toasts.push(t),
    paneAgent: () => agent,
    now: () => Date.now(),
    random: () => 0.5,
    newId: () => `cid-${++idSeq}`,
    ...over,
  } as unknown as WorkspaceDeps
  return {
    deps,
    calls,
    logs,
    toasts,
    on(name: string, h: Handler) {
      handlers[name] = h
    },
    named: (name: string) => calls.filter((c) => c.name === name),
    push: (f: LiveFrame) => frameListeners.forEach((l) => l(f)),
  }
}

export const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}
