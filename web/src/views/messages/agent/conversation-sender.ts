// ConversationSender: the writing side of an agent conversation. Drafts per
// thread (useDrafts), composer attachments (useThreadAttachments), optimistic
// sends under a client id through the chat pipeline with automatic resends
// on a fixed schedule (useSendOutcome), and stopping a running reply.
//
// One resend entry per client id; each new step cancels the previous timer.
// A resend and a flush for one id find the same optimistic message by id and
// never append a second copy.
import type { ConvMessage, Conversation, OutgoingFile } from '@/types/conversation'
import { normalizeFiles, toConvMsgDto } from './conv-records'
import type { ConversationLoader } from './conversation-loader'
import type { ConversationStream } from './conversation-stream'
import { useDrafts } from './conversation-drafts'
import { composeMessage } from './send-rules'
import { useSendOutcome } from './send-outcome'
import { useThreadAttachments } from './thread-attachments'
import { type WorkspaceDeps, errorText, text, threadMessages } from './workspace-deps'

export { DRAFT_KEY_PREFIX, DRAFT_SAVE_MS } from './conversation-drafts'

export interface SendOptions {
  /** false for a manual retry: one attempt, no schedule */
  autoRetry?: boolean
}

export interface SenderOptions {
  loader: ConversationLoader
  stream: ConversationStream
  /** The pane's hidden file inputs. */
  fileInput?: (kind: 'image' | 'file') => HTMLInputElement | null
}

/** The optimistic copy of a message being sent: a new one appended, or the held one (a resend) marked pending again. */
function placeOptimistic(list: ConvMessage[], id: string, body: string, files: OutgoingFile[], now: number): void {
  const existing = list.find((m) => text(m.message_id) === id)
  if (existing) {
    existing._pending = true
    existing._failed = false
    existing._failReason = ''
    return
  }
  list.push({
    id,
    message_id: id,
    message_role: 'user',
    message_content: body,
    message_info: files.length ? { files: normalizeFiles(files) } : {},
    created_at: Math.floor(now / 1000),
    seq: 0,
    kind: 'text',
    _pending: true,
    _failed: false,
    _streaming: false,
  })
}

export function createConversationSender(deps: WorkspaceDeps, opts: SenderOptions) {
  const { store, host, api } = deps
  const { loader, stream } = opts
  const draftState = useDrafts()
  const { drafts } = draftState
  const attachments = useThreadAttachments(deps, opts.fileInput)
  const { pendingByThread, dropThreadPending } = attachments
  const outcome = useSendOutcome(deps, stream, {
    again: (id, p, auto) => sendTo(p.conv, p.text, p.files, id, { autoRetry: auto }),
    accepted: (id, p) => accepted(p.conv, id, p.text, outcome.agentName(p)),
  })
  const { sends } = outcome

  // A new message from the composer: its text and ready files, with the
  // draft and the attachments cleared; null while nothing can be sent.
  function takeComposed(tid: string): { text: string; files: OutgoingFile[] } | null {
    const pending = pendingByThread[tid] ?? []
    const composed = composeMessage(drafts[tid] ?? '', pending)
    if ((!composed.text && !composed.files.length) || pending.some((p) => p.status === 'uploading')) return null
    draftState.clearDraft(tid)
    dropThreadPending(tid)
    return composed
  }

  // The service took the message: it is handed to the host and the reply awaited.
  function accepted(conv: Conversation, id: string, msgText: string, name: string): void {
    const tid = text(conv.thread_id)
    if (text(store.me?.id)) {
      const m = outcome.findMessage(tid, id)
      const dto = m ? toConvMsgDto(m, conv) : null
      if (dto) void host.ingestConvMessages([dto]).catch(() => 0)
    }
    outcome.noteAccepted(conv, msgText, name)
    loader.markedReadOnDone.delete(tid)
  }

  async function sendTo(conv: Conversation, body?: string, files?: OutgoingFile[], clientId?: string, options: SendOptions = {}): Promise<void> {
    const agent = deps.paneAgent()
    if (!agent) return
    const tid = text(conv.thread_id)
    const composed = clientId === undefined ? takeComposed(tid) : { text: body ?? '', files: files ?? [] }
    if (!composed || (!composed.text && !composed.files.length)) return
    const id = clientId ?? deps.newId()
    placeOptimistic(threadMessages(store, tid), id, composed.text, composed.files, deps.now())
    if (store.convState[tid] === 'empty') store.convState[tid] = 'ready'
    store.activeThread = conv
    await sends.send(id, { conv, agent, text: composed.text, files: composed.files }, { auto: options.autoRetry !== false })
  }

  async function retryMsg(conv: Conversation, m: ConvMessage): Promise<void> {
    const agent = deps.paneAgent()
    if (!m || !agent) return
    const files = normalizeFiles(m.message_info?.files ?? m.files).map((f) => ({ url: f.url, name: f.name, media_kind: f.media_kind, is_image: f.is_image }))
    await sends.resendFailed(Boolean(m._failed), text(m.message_id) || text(m.id), { conv, agent, text: text(m.message_content), files })
  }

  async function stopGeneration(conv: Conversation): Promise<void> {
    const agent = deps.paneAgent()
    const tid = text(conv.thread_id)
    stream.clearTyping(tid)
    void host.stopThinking(tid)
    if (!agent) return
    try {
      await api.stopChatReply(text(agent.id), tid, deps.now())
      deps.showToast('已停止')
    } catch (e) {
      if (!deps.handleUnauthorized(e)) deps.showToast(errorText(e, '停止失败'))
    }
  }

  // Every preview released, the attachments and the in-memory drafts emptied (stored drafts stay).
  function clearAllThreadPending(): void {
    attachments.clearAllPending()
    draftState.forgetDrafts()
  }

  function disposeSend(): void {
    clearAllThreadPending()
    draftState.disposeDrafts()
    sends.dispose()
  }

  return {
    drafts,
    pendingByThread,
    attachMenuTid: attachments.attachMenuTid,
    scheduleDraftSave: draftState.scheduleDraftSave,
    hydrateDrafts: draftState.hydrateDrafts,
    sendTo,
    retryMsg,
    stopGeneration,
    pickForThread: attachments.pickForThread,
    onPickFiles: attachments.onPickFiles,
    pasteFiles: attachments.pasteFiles,
    removeThreadPending: attachments.removeThreadPending,
    retryThreadPending: attachments.retryThreadPending,
    clearAllThreadPending,
    dropThreadPending,
    /** Sends every scheduled resend at once (back online, stream connected). */
    flushResends: sends.flush,
    disposeSend,
    /** For the tests and the pane: the scheduled resends' attempts by client id. */
    resendAttempts: sends.attempts,
  }
}

export type ConversationSender = ReturnType<typeof createConversationSender>
