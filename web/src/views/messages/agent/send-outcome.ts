// useSendOutcome: the agent conversation's parameters of the chat pipeline
// (composables/chat/chat-sends): what becomes of a message once its send has
// answered. Accepted (or answered "offline"): the conversation's preview,
// time and count move on and the typing line and the host's thinking
// indicator start. Signed out: typing cleared. A service refusal fails the
// message at once with the service's text; a transport failure schedules the
// next resend unless this was the manual retry; a spent schedule fails the
// message with no reason.
import type { ConvAgent, ConvMessage, Conversation, OutgoingFile } from '@/types/conversation'
import { useChatSends } from '@/composables/chat/chat-sends'
import { failureMessage } from '@/composables/chat/send-rules'
import type { ConversationStream } from './conversation-stream'
import { type WorkspaceDeps, text } from './workspace-deps'

/** One message on its way: the conversation, the agent it goes to, its text and files. */
export interface AgentSend {
  conv: Conversation
  agent: ConvAgent
  text: string
  files: OutgoingFile[]
}

export interface SendOutcomeParts {
  /** Sends a held message again under its id (a resend of the schedule, or the user's). */
  again: (id: string, p: AgentSend, auto: boolean) => Promise<void>
  /** The service took the message. */
  accepted: (id: string, p: AgentSend) => void
}

const agentName = (p: AgentSend): string => text(p.agent.name) || '智能体'

export function useSendOutcome(deps: WorkspaceDeps, stream: ConversationStream, parts: SendOutcomeParts) {
  const { store, host, api, log } = deps

  function findMessage(tid: string, id: string): ConvMessage | undefined {
    return store.convMessages[tid]?.find((m) => text(m.message_id) === id)
  }

  function patch(p: AgentSend, id: string, fields: Partial<ConvMessage>): void {
    const m = findMessage(text(p.conv.thread_id), id)
    if (m) Object.assign(m, fields)
  }

  function noteAccepted(conv: Conversation, body: string, name: string): void {
    const tid = text(conv.thread_id)
    conv.last_message_preview = body
    conv.last_message_at = Math.floor(deps.now() / 1000)
    conv.message_count = (Number(conv.message_count) || 0) + 1
    stream.startTyping(name, tid)
    void host.startThinking(tid, name)
  }

  const sends = useChatSends<AgentSend, unknown>({
    attempt: (id, p) => {
      const tid = text(p.conv.thread_id)
      const agentId = text(p.agent.id)
      return api.sendChatMessage(agentId, tid, { text: p.text, message_id: id, agent_id: agentId, thread_id: tid, ...(p.files.length ? { files: p.files } : {}) })
    },
    accepted: (id, p) => parts.accepted(id, p),
    failed: (id, p, reason) => patch(p, id, { _failed: true, _pending: false, _failReason: reason }),
    handleUnauthorized: (e) => deps.handleUnauthorized(e),
    signedOut: (_id, p) => stream.clearTyping(text(p.conv.thread_id)),
    offline: (_id, p) => noteAccepted(p.conv, p.text, agentName(p)),
    judged: (id, p, kind, e) => {
      const tid = text(p.conv.thread_id)
      stream.clearTyping(tid)
      log.warn('conv', 'send.fail', { tid, id, message: failureMessage(e), kind })
    },
    pending: (id, p) => patch(p, id, { _pending: true, _failed: false }),
    again: (id, p, auto) => parts.again(id, p, auto),
    random: deps.random,
  })

  return { sends, findMessage, noteAccepted, agentName }
}
