// useSendOutcome: what becomes of an agent message once its send has
// answered. Accepted (or answered "offline"): the conversation's preview,
// time and count move on and the typing line and the host's thinking
// indicator start. Signed out: typing cleared, resend forgotten. A service
// refusal fails the message at once with the service's text; a transport
// failure schedules the next resend unless this was the manual retry; a
// spent schedule fails the message with no reason.
//
// Owns the resend queue of the sender: one entry per client id, which
// `resend(id, payload)` sends again; `threadOfResend` maps each id to its
// thread so that an exhausted entry finds its message.
import type { ConvMessage, Conversation, OutgoingFile } from '@/types/conversation'
import { useResendQueue } from '@/composables/chat/resend-queue'
import { failureMessage, judgeSendFailure } from '@/composables/chat/send-rules'
import type { ConversationStream } from './conversation-stream'
import { type WorkspaceDeps, text } from './workspace-deps'

export interface ResendPayload {
  conv: Conversation
  text: string
  files: OutgoingFile[]
}

/** One failed send, as `settleFailure` needs it. */
export interface FailedSend {
  conv: Conversation
  tid: string
  id: string
  msgText: string
  msgFiles: OutgoingFile[]
  name: string
  autoRetry: boolean
}

export function useSendOutcome(deps: WorkspaceDeps, stream: ConversationStream, resend: (id: string, p: ResendPayload) => Promise<void>) {
  const { store, host, log } = deps
  const resends = useResendQueue<ResendPayload>({
    send: resend,
    onExhausted: (id) => failedById(id),
    random: deps.random,
  })
  const threadOfResend = new Map<string, string>()

  function findMessage(tid: string, id: string): ConvMessage | undefined {
    return store.convMessages[tid]?.find((m) => text(m.message_id) === id)
  }

  function forgetResend(id: string): void {
    resends.forget(id)
    threadOfResend.delete(id)
  }

  function markFailed(tid: string, id: string, reason = ''): void {
    const m = findMessage(tid, id)
    if (m) {
      m._failed = true
      m._pending = false
      m._failReason = reason
    }
  }

  function failedById(id: string): void {
    markFailed(threadOfResend.get(id) ?? '', id)
    threadOfResend.delete(id)
  }

  function scheduleResend(id: string, conv: Conversation, body: string, files: OutgoingFile[]): void {
    const tid = text(conv.thread_id)
    threadOfResend.set(id, tid)
    if (!resends.schedule(id, { conv, text: body, files: [...files] })) return
    const m = findMessage(tid, id)
    if (m) {
      m._pending = true
      m._failed = false
    }
  }

  function noteAccepted(conv: Conversation, body: string, name: string): void {
    const tid = text(conv.thread_id)
    conv.last_message_preview = body
    conv.last_message_at = Math.floor(deps.now() / 1000)
    conv.message_count = (Number(conv.message_count) || 0) + 1
    stream.startTyping(name, tid)
    void host.startThinking(tid, name)
  }

  // A failed send: signed out, offline (accepted), a service refusal (failed
  // at once with the service's text), or a transport failure (resent on the
  // schedule unless this was the manual retry).
  function settleFailure(e: unknown, f: FailedSend): void {
    const kind = judgeSendFailure(e, { offlineAccepted: true })
    if (deps.handleUnauthorized(e)) {
      stream.clearTyping(f.tid)
      forgetResend(f.id)
      return
    }
    const message = failureMessage(e)
    if (kind === 'offline') {
      forgetResend(f.id)
      noteAccepted(f.conv, f.msgText, f.name)
      return
    }
    stream.clearTyping(f.tid)
    log.warn('conv', 'send.fail', { tid: f.tid, id: f.id, message, kind })
    if (kind === 'retry' && f.autoRetry) {
      scheduleResend(f.id, f.conv, f.msgText, f.msgFiles)
      return
    }
    forgetResend(f.id)
    markFailed(f.tid, f.id, kind === 'refused' ? message : '')
  }

  function disposeResends(): void {
    resends.dispose()
    threadOfResend.clear()
  }

  return {
    findMessage,
    forgetResend,
    noteAccepted,
    settleFailure,
    flushResends: (): void => resends.flush(),
    disposeResends,
    attempts: resends.attempts,
  }
}
