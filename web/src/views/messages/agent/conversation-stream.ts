// ConversationStreamController: live replies of agent conversations. Reply
// frames are written into the thread's messages; the typing state follows
// them (30 s after the last frame, 1.5 s after the final one); approvals that
// agents ask for while working are held with a one-second countdown.
//
// Every timer is per thread (or one for all approvals) and is cancelled
// before it is re-armed. A reply that never sends its final frame stops
// streaming when its typing state expires, or as soon as the service's
// stored copy replaces it: when the live stream returns, threads still
// writing a reply are caught up at once (`catchUpUnfinishedReplies`), and a
// catch-up that brings the stored reply ends the typing (`endStoredReply`).
import { reactive, ref } from 'vue'
import type { ConvAgent, ConvAttachment, ConvMessage, Conversation, InlineApproval, LiveFrame, ReplyFrameData, ThoughtEvent } from '@/types/conversation'
import { approvalFromFrame, holdFrameApproval, mergePendingRecords, useApprovalCountdown } from '@/composables/chat/approval-countdown'
import { useApprovalDecision } from '@/composables/chat/approval-decision'
import { mergeReplyText } from '@/composables/chat/reply-stream'
import { normalizeFiles, toConvMsgDto } from './conv-records'
import type { ConversationLoader } from './conversation-loader'
import { type WorkspaceDeps, errorText, text, threadMessages } from './workspace-deps'

export const TYPING_EXPIRY_MS = 30_000
export const TYPING_DONE_MS = 1_500

const PROGRESS_STATUSES = new Set(['thinking', 'status', 'typing'])

/** Progress frames (thinking ticker, status lines) never add text. */
export function isProgressFrame(data: ReplyFrameData): boolean {
  if (PROGRESS_STATUSES.has(text(data.status).trim().toLowerCase())) return true
  const t = text(data.text).trim()
  const low = t.toLowerCase()
  return t.startsWith('思考中') || low === 'thinking' || low === 'thinking...' || low.startsWith('thinking…')
}

function frameSteps(data: ReplyFrameData): ThoughtEvent[] {
  if (Array.isArray(data.tool_events) && data.tool_events.length) return data.tool_events as ThoughtEvent[]
  return Array.isArray(data.agent_thoughts) ? (data.agent_thoughts as ThoughtEvent[]) : []
}

function frameFiles(data: ReplyFrameData): unknown[] {
  if (Array.isArray(data.files)) return data.files
  const inner = data.message_info?.files
  return Array.isArray(inner) ? inner : []
}

/** Adds steps to a message: same id replaces in place, an identical step is not added twice. */
export function mergeSteps(m: ConvMessage, steps: ThoughtEvent[]): void {
  if (!steps.length) return
  if (!m.message_info) m.message_info = {}
  const info = m.message_info
  if (!Array.isArray(info.tool_events)) info.tool_events = Array.isArray(info.agent_thoughts) ? [...info.agent_thoughts] : []
  const list = info.tool_events
  for (const s of steps) {
    const id = s && s.id !== undefined && s.id !== null && s.id !== '' ? text(s.id) : ''
    if (id) {
      const at = list.findIndex((x) => x && text(x.id) === id)
      if (at >= 0) {
        list[at] = s
        continue
      }
    }
    const json = JSON.stringify(s)
    if (!list.some((x) => JSON.stringify(x) === json)) list.push(s)
  }
}

function attachmentKey(f: { url?: unknown; name?: unknown; size?: unknown }): string {
  const url = text(f.url).trim()
  if (url) return `u:${url}`
  const name = text(f.name)
  const size = Number(f.size)
  if (name && Number.isFinite(size) && size > 0) return `ns:${name}|${size}`
  return name ? `n:${name}` : ''
}

/** Adds files to a message, skipping ones already there; the result lives in message_info.files. */
export function mergeFiles(m: ConvMessage, files: unknown[]): void {
  if (!files.length) return
  if (!m.message_info) m.message_info = {}
  const info = m.message_info
  const existing = [...(Array.isArray(info.files) ? info.files : []), ...(Array.isArray(m.files) ? m.files : [])]
  const out: ConvAttachment[] = []
  const keys = new Set<string>()
  for (const f of [...existing, ...normalizeFiles(files)]) {
    const key = attachmentKey(f)
    if (!key || keys.has(key)) continue
    keys.add(key)
    out.push(f)
  }
  info.files = out
  delete m.files
}

export interface StreamOptions {
  loader: ConversationLoader
  /** Attachments of replies go to the automatic download. */
  autoDownloadFiles?: (files: unknown[]) => void
}

/** One reply frame's contribution. */
interface ReplyPiece {
  id: string
  frameText: string
  done: boolean
  steps: ThoughtEvent[]
  files: unknown[]
}


/** The typing line of each thread: 30 s after the last frame, 1.5 s after the final one. */
function useTypingState(deps: WorkspaceDeps) {
  const { store, host } = deps
  const typingMap = reactive<Record<string, string>>({})
  const expiryTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const doneTimers = new Map<string, ReturnType<typeof setTimeout>>()

  function cancel(map: Map<string, ReturnType<typeof setTimeout>>, tid: string): void {
    const t = map.get(tid)
    if (t !== undefined) clearTimeout(t)
    map.delete(tid)
  }

  // The typing state ran out without a final frame: the reply stops streaming.
  function expire(tid: string): void {
    expiryTimers.delete(tid)
    clearTyping(tid)
    for (const m of store.convMessages[tid] ?? []) if (m._streaming) m._streaming = false
    const list = store.convMessages[tid]
    if (list) {
      const at = list.findIndex((m) => text(m.id) === `prog-${tid}` && !text(m.message_content).trim())
      if (at >= 0) list.splice(at, 1)
    }
  }

  function armExpiry(tid: string): void {
    cancel(expiryTimers, tid)
    expiryTimers.set(tid, setTimeout(() => expire(tid), TYPING_EXPIRY_MS))
  }

  function startTyping(name: string, tid: string): void {
    if (!tid) return
    typingMap[tid] = name || '智能体'
    cancel(doneTimers, tid)
    armExpiry(tid)
  }

  function clearTyping(tid?: string): void {
    const threads = tid === undefined ? Object.keys(typingMap) : [tid]
    if (tid === undefined) for (const t of [...expiryTimers.keys(), ...doneTimers.keys()]) threads.push(t)
    for (const t of threads) {
      delete typingMap[t]
      cancel(expiryTimers, t)
      cancel(doneTimers, t)
    }
  }

  // The typing line follows the frames: a final frame ends it 1.5 s later
  // (and the host's thinking frames), any other frame re-arms its expiry.
  function followTyping(tid: string, done: boolean): void {
    if (typingMap[tid] === undefined) return
    cancel(doneTimers, tid)
    if (!done) return armExpiry(tid)
    cancel(expiryTimers, tid)
    doneTimers.set(
      tid,
      setTimeout(() => {
        doneTimers.delete(tid)
        clearTyping(tid)
        void host.stopThinking(tid)
      }, TYPING_DONE_MS),
    )
  }

  return { typingMap, startTyping, clearTyping, followTyping }
}

/** Approvals asked for while agents work, with their one-second countdown. */
function useInlineApprovals(deps: WorkspaceDeps) {
  const { api } = deps
  const approvals = ref<InlineApproval[]>([])
  const countdown = useApprovalCountdown(approvals)

  function addApprovalFromFrame(conv: Conversation, data: ReplyFrameData): void {
    const agentId = text(conv.agent_id) || text(deps.paneAgent()?.id)
    const item = approvalFromFrame(data.approval, {
      agent_id: agentId,
      agent_name: text(deps.paneAgent()?.name),
      agent_avatar: text(deps.paneAgent()?.avatar),
      nowMs: deps.now(),
    })
    if (!item) return
    const recordHeld = holdFrameApproval(approvals.value, item)
    countdown.ensure()
    // The card needs the service's record to show the operation itself.
    if (!recordHeld && agentId) void loadInlineApprovals(agentId)
  }

  async function loadInlineApprovals(agentId: string): Promise<void> {
    try {
      const list = await api.listPendingApprovals()
      const id = text(agentId)
      // An answer read before a decision landed still lists that approval.
      const fresh = list
        .filter((a) => text(a.agent_id) === id && !decision.wasDecided(text(a.id)))
        .map((a) => ({ ...a, id: text(a.id), _remain: Math.max(0, Number(a.remain_seconds) || 0) }))
      const held = approvals.value.filter((a) => text(a.agent_id) === id)
      approvals.value = mergePendingRecords(held, fresh)
      countdown.ensure()
    } catch (e) {
      deps.handleUnauthorized(e)
    }
  }

  const ensureApprovalTick = countdown.ensure
  const stopApprovalTick = countdown.stop

  function approvalsForConv(_conv?: Conversation | null): InlineApproval[] {
    const id = text(deps.paneAgent()?.id)
    return approvals.value.filter((a) => text(a.agent_id) === id && !a._leaving)
  }

  const decision = useApprovalDecision({
    list: approvals,
    send: (id, approve) => api.decideApproval(id, approve),
    showToast: deps.showToast,
    failureText: (e) => (deps.handleUnauthorized(e) ? null : errorText(e, '操作失败')),
  })

  return { approvals, addApprovalFromFrame, loadInlineApprovals, decideInlineApproval: decision.decide, approvalsForConv, ensureApprovalTick, stopApprovalTick }
}

/** Writes reply frames into the thread's messages. */
function useReplyWriter(deps: WorkspaceDeps, autoDownloadFiles?: (files: unknown[]) => void) {
  const { store, log } = deps
  const nowSecs = (): number => Math.floor(deps.now() / 1000)
  const opts = { autoDownloadFiles }

  function lastAssistant(list: ConvMessage[], streamingOnly = false): ConvMessage | undefined {
    for (let i = list.length - 1; i >= 0; i--) {
      const m = list[i] as ConvMessage
      if (m.message_role === 'assistant' && (!streamingOnly || m._streaming)) return m
    }
    return undefined
  }

  function newAssistant(id: string, content: string, streaming: boolean): ConvMessage {
    return {
      id,
      message_id: id,
      message_role: 'assistant',
      message_content: content,
      message_info: {},
      created_at: nowSecs(),
      seq: 0,
      kind: 'text',
      _streaming: streaming,
    }
  }

  // Appends to the store's list and answers the list's own (reactive) element.
  function append(list: ConvMessage[], m: ConvMessage): ConvMessage {
    list.push(m)
    return list[list.length - 1] as ConvMessage
  }

  const findById = (list: ConvMessage[], id: string): ConvMessage | undefined =>
    id ? list.find((m) => text(m.message_id) === id || text(m.id) === id) : undefined

  // Steps belong to the reply being written: the message with the frame's
  // id, else the one still streaming, else a placeholder. A reply that has
  // finished never takes the steps of the next one.
  function onProgressFrame(tid: string, id: string, steps: ThoughtEvent[], files: unknown[]): void {
    if (!steps.length && !files.length) return
    const list = threadMessages(store, tid)
    let target = findById(list, id) ?? lastAssistant(list, true)
    if (!target && steps.length) target = append(list, newAssistant(id || `prog-${tid}`, '', true))
    if (target) {
      mergeSteps(target, steps)
      mergeFiles(target, files)
    }
    if (files.length) opts.autoDownloadFiles?.(files)
  }

  function applyPiece(m: ConvMessage, p: ReplyPiece): void {
    m.message_content = mergeReplyText(text(m.message_content), p.frameText, p.done, 'whole')
    m._streaming = !p.done
    mergeSteps(m, p.steps)
    mergeFiles(m, p.files)
  }

  function startReply(list: ConvMessage[], id: string, p: ReplyPiece): ConvMessage {
    const m = append(list, newAssistant(id, p.frameText, !p.done))
    mergeSteps(m, p.steps)
    mergeFiles(m, p.files)
    return m
  }

  // The message a piece of reply goes into: the one with the frame's id, else
  // the reply still streaming (which adopts the id), else a new message.
  function writeReply(list: ConvMessage[], p: ReplyPiece): ConvMessage {
    const known = findById(list, p.id)
    const streaming = known ? undefined : lastAssistant(list, true)
    if (streaming && p.id) {
      log.debug('stream', 'adopt-id', { from: text(streaming.message_id), to: p.id })
      streaming.message_id = p.id
    }
    const target = known ?? streaming
    if (!target) return startReply(list, p.id || `sse-${deps.now()}`, p)
    applyPiece(target, p)
    return target
  }

  // Steps alone belong to the newest reply.
  function addStepsToLast(tid: string, steps: ThoughtEvent[]): void {
    if (!steps.length) return
    const last = lastAssistant(threadMessages(store, tid))
    if (last) mergeSteps(last, steps)
  }

  return { lastAssistant, onProgressFrame, writeReply, addStepsToLast }
}

export function createConversationStream(deps: WorkspaceDeps, opts: StreamOptions) {
  const { store, host, log } = deps
  const { loader } = opts
  const typing = useTypingState(deps)
  const { typingMap, startTyping, clearTyping } = typing
  const inline = useInlineApprovals(deps)
  const writer = useReplyWriter(deps, opts.autoDownloadFiles)
  let unsubscribe: (() => void) | null = null

  function agentOf(conv: Conversation): ConvAgent | null {
    return loader.agentOf(conv)
  }

  function frameContext(frame: LiveFrame): { tid: string; conv: Conversation; data: ReplyFrameData } | null {
    const tid = text(frame?.thread_id)
    log.debug('stream', 'frame', { type: frame?.type, tid })
    if (!frame || frame.type !== 'reply' || !tid) return null
    const conv = store.conversations.find((c) => text(c?.thread_id) === tid)
    if (!conv) return null
    return { tid, conv, data: frame.data && typeof frame.data === 'object' ? frame.data : {} }
  }

  function handleReplyFrame(frame: LiveFrame): void {
    const ctx = frameContext(frame)
    if (!ctx) return
    const { tid, conv, data } = ctx
    const p: ReplyPiece = { id: text(data.message_id), frameText: text(data.text), done: data.done === true, steps: frameSteps(data), files: frameFiles(data) }
    inline.addApprovalFromFrame(conv, data)
    typing.followTyping(tid, p.done)
    if (typingMap[tid] === undefined && !p.done) startTyping(text(agentOf(conv)?.name) || '智能体', tid)
    if (isProgressFrame(data)) return writer.onProgressFrame(tid, p.id, p.steps, p.files)
    if (!p.frameText && !p.id && !p.files.length) return writer.addStepsToLast(tid, p.steps)
    const list = threadMessages(store, tid)
    const target = writer.writeReply(list, p)
    afterPiece(conv, tid, list, target, p)
  }

  function afterPiece(conv: Conversation, tid: string, list: ConvMessage[], target: ConvMessage, p: ReplyPiece): void {
    for (const m of list) if (m !== target && m.message_role === 'assistant' && m._streaming) m._streaming = false
    if (p.files.length) opts.autoDownloadFiles?.(p.files)
    const state = store.convState[tid]
    if (state === 'empty' || state === 'idle' || state === undefined) store.convState[tid] = 'ready'
    if (p.done) finishReply(conv, tid, target, p.frameText, p.files)
    else if (p.frameText && store.focusThreadId === tid && Number(conv.unread_count) > 0) conv.unread_count = 0
  }

  function dropProgressPlaceholder(tid: string): void {
    const list = store.convMessages[tid]
    const at = list ? list.findIndex((m) => text(m.id) === `prog-${tid}` && !text(m.message_content).trim()) : -1
    if (list && at >= 0) list.splice(at, 1)
  }

  // The conversation's preview, time and count after a finished reply.
  function noteReplyInSummary(conv: Conversation, target: ConvMessage, frameText: string, files: unknown[]): void {
    const body = text(target.message_content)
    const targetFiles = Array.isArray(target.message_info?.files) ? target.message_info.files : []
    const firstFile = (normalizeFiles(files)[0] ?? targetFiles[0])?.name ?? ''
    const preview = [...(body || frameText || firstFile).replace(/\s+/g, ' ').trim()].slice(0, 60).join('')
    if (preview) conv.last_message_preview = preview
    conv.last_message_at = Math.floor(deps.now() / 1000)
    conv.message_count = (Number(conv.message_count) || 0) + 1
  }

  function finishReply(conv: Conversation, tid: string, target: ConvMessage, frameText: string, files: unknown[]): void {
    for (const m of store.convMessages[tid] ?? []) {
      m._pending = false
      m._streaming = false
    }
    const body = text(target.message_content)
    const dto = body.trim() && text(store.me?.id) ? toConvMsgDto(target, conv) : null
    if (dto) void host.ingestConvMessages([dto]).catch(() => 0)
    log.info('stream', 'done', { tid, msgId: text(target.message_id) || text(target.id), chars: (body || frameText).length, files: files.length })
    noteReplyInSummary(conv, target, frameText, files)
    if (store.focusThreadId === tid && !loader.markedReadOnDone.has(tid)) {
      loader.markedReadOnDone.add(tid)
      void loader.clearConvUnread(conv)
    }
    const agent = files.length || (!body.trim() && !frameText.trim()) ? agentOf(conv) : null
    if (agent) void loader.syncMissedConvMessages(agent, conv, files.length ? 'files' : 'empty-body')
    dropProgressPlaceholder(tid)
  }

  // The service stored the reply whose final frame never came: the thread
  // stops typing and the host's thinking frames stop.
  function endStoredReply(tid: string): void {
    clearTyping(tid)
    dropProgressPlaceholder(tid)
    void host.stopThinking(tid)
  }

  // Threads still writing a reply (typing, or a message streaming) fetch the
  // service's newest page: a reply that ended while frames could not arrive
  // is stored there.
  function catchUpUnfinishedReplies(): void {
    for (const conv of store.conversations) {
      const tid = text(conv?.thread_id)
      if (!tid) continue
      const writing = typingMap[tid] !== undefined || (store.convMessages[tid] ?? []).some((m) => m._streaming === true)
      const agent = writing ? agentOf(conv) : null
      if (agent) void loader.syncMissedConvMessages(agent, conv, 'reconnect')
    }
  }

  function streamLabel(): string {
    if (store.streamStatus === 'connected') return '实时通道已连接'
    if (store.streamStatus === 'reconnecting') return '实时通道重连中…'
    return '实时通道未连接'
  }

  function bindStream(): void {
    if (unsubscribe) return
    unsubscribe = deps.subscribeFrames(handleReplyFrame)
  }

  function unbindStream(): void {
    unsubscribe?.()
    unsubscribe = null
    inline.stopApprovalTick()
    clearTyping()
  }

  return {
    typingMap,
    approvals: inline.approvals,
    startTyping,
    clearTyping,
    handleReplyFrame,
    endStoredReply,
    catchUpUnfinishedReplies,
    loadInlineApprovals: inline.loadInlineApprovals,
    decideInlineApproval: inline.decideInlineApproval,
    approvalsForConv: inline.approvalsForConv,
    ensureApprovalTick: inline.ensureApprovalTick,
    stopApprovalTick: inline.stopApprovalTick,
    streamLabel,
    bindStream,
    unbindStream,
    syncMissedConvMessages: loader.syncMissedConvMessages,
  }
}

export type ConversationStream = ReturnType<typeof createConversationStream>
