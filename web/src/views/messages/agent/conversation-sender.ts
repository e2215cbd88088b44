// ConversationSender: the writing side of an agent conversation. Drafts per
// thread (stored 300 ms after the last keystroke), composer attachments (at
// most 5 per thread, uploaded at once), optimistic sends under a client id,
// automatic resends on a fixed schedule, and stopping a running reply.
//
// One resend entry per client id; each new step cancels the previous timer.
// A resend and a flush for one id find the same optimistic message by id and
// never append a second copy.
import { reactive, ref } from 'vue'
import type { ConvMessage, Conversation, OutgoingFile, PendingAttachment } from '@/types/conversation'
import { normalizeFiles, toConvMsgDto } from './conv-records'
import type { ConversationLoader } from './conversation-loader'
import type { ConversationStream } from './conversation-stream'
import { useResendQueue } from '@/composables/chat/resend-queue'
import { imageByType, useUploads } from '@/composables/chat/uploads'
import { failureMessage, judgeSendFailure } from '@/composables/chat/send-rules'
import { composeMessage } from './send-rules'
import { type WorkspaceDeps, errorText, text, threadMessages } from './workspace-deps'

export const DRAFT_KEY_PREFIX = 'bv.win.draft.'
export const DRAFT_SAVE_MS = 300

interface ResendPayload {
  conv: Conversation
  text: string
  files: OutgoingFile[]
}

export interface SendOptions {
  /** false for a manual retry: one attempt, no schedule */
  autoRetry?: boolean
}

function storage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null
  } catch {
    return null
  }
}

export function readStoredDraft(tid: string): string {
  try {
    return storage()?.getItem(DRAFT_KEY_PREFIX + tid) ?? ''
  } catch {
    return ''
  }
}

function writeStoredDraft(tid: string, value: string): void {
  try {
    const s = storage()
    if (!s) return
    if (value) s.setItem(DRAFT_KEY_PREFIX + tid, value)
    else s.removeItem(DRAFT_KEY_PREFIX + tid)
  } catch {
    // storage failures are ignored
  }
}

export interface SenderOptions {
  loader: ConversationLoader
  stream: ConversationStream
  /** The pane's hidden file inputs. */
  fileInput?: (kind: 'image' | 'file') => HTMLInputElement | null
}

/** Drafts per thread in memory, stored 300 ms after the last change. */
function useDrafts() {
  const drafts = reactive<Record<string, string>>({})
  const draftTimers = new Map<string, ReturnType<typeof setTimeout>>()

  function cancelDraftSave(tid: string): void {
    const t = draftTimers.get(tid)
    if (t !== undefined) clearTimeout(t)
    draftTimers.delete(tid)
  }

  function scheduleDraftSave(tid: string, value: string): void {
    if (!tid) return
    drafts[tid] = value
    cancelDraftSave(tid)
    draftTimers.set(
      tid,
      setTimeout(() => {
        draftTimers.delete(tid)
        writeStoredDraft(tid, drafts[tid] ?? '')
      }, DRAFT_SAVE_MS),
    )
  }

  function hydrateDrafts(convs: Conversation[]): void {
    for (const c of convs) {
      const tid = text(c?.thread_id)
      if (!tid || drafts[tid]) continue
      const stored = readStoredDraft(tid)
      if (stored) drafts[tid] = stored
    }
  }

  function disposeDrafts(): void {
    for (const tid of [...draftTimers.keys()]) cancelDraftSave(tid)
  }

  return { drafts, cancelDraftSave, scheduleDraftSave, hydrateDrafts, disposeDrafts }
}

/** Composer attachments per thread: picking, pasting, uploading, removing. */
function useThreadAttachments(deps: WorkspaceDeps, fileInput?: (kind: 'image' | 'file') => HTMLInputElement | null) {
  const { api } = deps
  const pendingByThread = reactive<Record<string, PendingAttachment[]>>({})
  const attachMenuTid = ref('')
  const opts = { fileInput }
  let pickTarget = ''
  let pendingSeq = 0

  const uploads = useUploads({
    upload: async (file, kind) => (kind === 'image' ? api.uploadImage(file) : api.uploadFile(file)),
    handleUnauthorized: (e) => deps.handleUnauthorized(e),
    showToast: (t) => deps.showToast(t),
    toastFailures: true,
    fallbackName: () => '文件',
    newId: () => `att-${++pendingSeq}`,
  })

  function dropThreadPending(tid: string): void {
    uploads.releaseAll(pendingByThread[tid] ?? [])
    delete pendingByThread[tid]
  }

  function addFiles(tid: string, files: (File | Blob)[], kindOf: (f: File | Blob) => 'image' | 'file'): void {
    if (!pendingByThread[tid]) pendingByThread[tid] = []
    uploads.addFiles(pendingByThread[tid] as PendingAttachment[], files, kindOf)
  }

  function pickForThread(tid: string, kind: 'image' | 'file'): void {
    pickTarget = tid
    const el = opts.fileInput?.(kind) ?? (document.getElementById(kind === 'image' ? 'bv-agent-pick-image' : 'bv-agent-pick-file') as HTMLInputElement | null)
    attachMenuTid.value = ''
    if (!el) {
      deps.showToast('无法打开文件选择，请重试')
      return
    }
    el.click()
  }

  function onPickFiles(event: Event, kind: 'image' | 'file'): void {
    const input = event.target as HTMLInputElement | null
    const files = input?.files ? Array.from(input.files) : []
    if (input) input.value = ''
    if (!files.length) return
    const tid = pickTarget
    pickTarget = ''
    if (!tid) {
      deps.showToast('请先打开会话再添加附件')
      return
    }
    addFiles(tid, files, (f) => (kind === 'image' || String(f.type).startsWith('image/') ? 'image' : 'file'))
  }

  function pasteFiles(tid: string, files: (File | Blob)[]): void {
    if (!tid || !files?.length) return
    addFiles(tid, files, imageByType)
  }

  function removeThreadPending(tid: string, id: string): void {
    const list = pendingByThread[tid]
    if (list) uploads.remove(list, id)
  }

  function retryThreadPending(tid: string, id: string): void {
    uploads.retry(pendingByThread[tid] ?? [], id)
  }

  function clearAllPending(): void {
    for (const tid of Object.keys(pendingByThread)) dropThreadPending(tid)
  }

  return { pendingByThread, attachMenuTid, dropThreadPending, pickForThread, onPickFiles, pasteFiles, removeThreadPending, retryThreadPending, clearAllPending }
}

export function createConversationSender(deps: WorkspaceDeps, opts: SenderOptions) {
  const { store, host, api, log } = deps
  const { loader, stream } = opts
  const draftState = useDrafts()
  const { drafts, cancelDraftSave } = draftState
  const attachments = useThreadAttachments(deps, opts.fileInput)
  const { pendingByThread, dropThreadPending } = attachments
  const resends = useResendQueue<ResendPayload>({
    send: (id, p) => sendTo(p.conv, p.text, p.files, id),
    onExhausted: (id) => failedById(id),
    random: deps.random,
  })
  const threadOfResend = new Map<string, string>()

  // ---- sending ----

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

  async function sendTo(conv: Conversation, body?: string, files?: OutgoingFile[], clientId?: string, options: SendOptions = {}): Promise<void> {
    const agent = deps.paneAgent()
    if (!agent) return
    const tid = text(conv.thread_id)
    let msgText = body ?? ''
    let msgFiles = files ?? []
    if (clientId === undefined) {
      const pending = pendingByThread[tid] ?? []
      const composed = composeMessage(drafts[tid] ?? '', pending)
      msgText = composed.text
      msgFiles = composed.files
      if ((!msgText && !msgFiles.length) || pending.some((p) => p.status === 'uploading')) return
      drafts[tid] = ''
      cancelDraftSave(tid)
      writeStoredDraft(tid, '')
      dropThreadPending(tid)
    }
    if (!msgText && !msgFiles.length) return
    const id = clientId ?? deps.newId()
    const list = threadMessages(store, tid)
    const existing = list.find((m) => text(m.message_id) === id)
    if (existing) {
      existing._pending = true
      existing._failed = false
      existing._failReason = ''
    } else {
      list.push({
        id,
        message_id: id,
        message_role: 'user',
        message_content: msgText,
        message_info: msgFiles.length ? { files: normalizeFiles(msgFiles) } : {},
        created_at: Math.floor(deps.now() / 1000),
        seq: 0,
        kind: 'text',
        _pending: true,
        _failed: false,
        _streaming: false,
      })
    }
    if (store.convState[tid] === 'empty') store.convState[tid] = 'ready'
    store.activeThread = conv
    const name = text(agent.name) || '智能体'
    const request = { text: msgText, message_id: id, agent_id: text(agent.id), thread_id: tid, ...(msgFiles.length ? { files: msgFiles } : {}) }
    try {
      await api.sendChatMessage(text(agent.id), tid, request)
    } catch (e) {
      settleFailure(e, { conv, tid, id, msgText, msgFiles, name, autoRetry: options.autoRetry !== false })
      return
    }
    forgetResend(id)
    if (text(store.me?.id)) {
      const m = findMessage(tid, id)
      const dto = m ? toConvMsgDto(m, conv) : null
      if (dto) void host.ingestConvMessages([dto]).catch(() => 0)
    }
    noteAccepted(conv, msgText, name)
    loader.markedReadOnDone.delete(tid)
  }

  interface Failed {
    conv: Conversation
    tid: string
    id: string
    msgText: string
    msgFiles: OutgoingFile[]
    name: string
    autoRetry: boolean
  }

  // A failed send: signed out, offline (accepted), a service refusal (failed
  // at once with the service's text), or a transport failure (resent on the
  // schedule unless this was the manual retry).
  function settleFailure(e: unknown, f: Failed): void {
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

  async function retryMsg(conv: Conversation, m: ConvMessage): Promise<void> {
    if (!m?._failed) return
    const id = text(m.message_id) || text(m.id)
    forgetResend(id)
    const files = normalizeFiles(m.message_info?.files ?? m.files).map((f) => ({ url: f.url, name: f.name, media_kind: f.media_kind, is_image: f.is_image }))
    await sendTo(conv, text(m.message_content), files, id, { autoRetry: false })
  }

  /** Sends every scheduled resend at once (back online, stream connected). */
  function flushResends(): void {
    resends.flush()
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
    for (const tid of Object.keys(drafts)) delete drafts[tid]
  }

  function disposeSend(): void {
    clearAllThreadPending()
    draftState.disposeDrafts()
    resends.dispose()
    threadOfResend.clear()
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
    flushResends,
    disposeSend,
    /** For the tests and the pane: the scheduled resends' attempts by client id. */
    resendAttempts: resends.attempts,
  }
}

export type ConversationSender = ReturnType<typeof createConversationSender>
