// ShareChatController: the shared-agent page's phases (loading, expired,
// need_login, need_password, failed, ready), the share access token (held in
// memory only), the host's share stream, the chat with streamed replies, the
// agent's approval requests, uploads, and the page's toast.
//
// "该分享已停用" is shown only when the service said the share is closed; a
// failure to reach the service becomes the "failed" phase, which can be
// retried. The typed password is sent once and never logged or stored.
// Sends, uploads and approval decisions go through the chat pipeline
// (composables/chat) with this page's differences as parameters: the
// time-based message id, no resends, one upload at a time, the share's token.
import { computed, reactive, toRef } from 'vue'
import { approvalFromFrame, holdFrameApproval, useApprovalCountdown } from '@/composables/chat/approval-countdown'
import { useApprovalDecision } from '@/composables/chat/approval-decision'
import { useChatSends } from '@/composables/chat/chat-sends'
import { mergeReplyText } from '@/composables/chat/reply-stream'
import { imageByType, useUploads } from '@/composables/chat/uploads'
import { useToast } from '@/composables/use-toast'
import { codeOf, failureMessage, isServiceAnswer, timeClientId } from '@/composables/chat/send-rules'
import { text } from '@/lib/text'
import type { InlineApproval, PendingAttachment as ChatUpload } from '@/types/conversation'
import type { ShareAccess, ShareConversation, ShareFile, ShareLanding, ShareMessageItem, SharePhase } from '@/types/share'

export type Phase = SharePhase | 'failed'

export interface ShareApi {
  fetchShare(id: string): Promise<ShareLanding | null>
  requestShareAccess(id: string, pwd?: string): Promise<ShareAccess>
  createShareConversation(id: string, title: string, token: string): Promise<ShareConversation>
  shareHistory(agentId: string | number, conversationId: string | number, token: string): Promise<unknown[]>
  shareSend(agentId: string | number, threadId: string, body: { text: string; message_id: string; files: ShareFile[] }, token: string): Promise<void>
  shareUploadImage(file: File, token: string): Promise<string>
  shareUploadFile(file: File, token: string): Promise<{ url: string; name: string }>
  decideApproval(id: string, approve: boolean, token: string): Promise<void>
  /** The signed-in user's pending approvals: the service's records of the operations. */
  pendingApprovals(): Promise<InlineApproval[]>
}

export interface ShareHost {
  isDesktopShell(): boolean
  callCommand(name: string, args?: Record<string, unknown>): Promise<unknown>
  listenEvent(name: string, handler: (payload: unknown) => void): Promise<() => void>
}

export interface ShareDeps {
  shareId: string
  api: ShareApi
  host: ShareHost
  hasToken: () => boolean
  replaceRoute: (to: { path: string; query?: Record<string, string> }) => void
  pushRoute: (path: string) => void
  /** Opens an http(s) address outside the page; other schemes never reach it. */
  openUrl: (url: string) => void
  scrollToBottom: () => void
  now?: () => number
  random?: () => number
}

/** An approval request of the agent, as the inline approval card shows it. */
export type ShareApproval = InlineApproval & {
  id: string
  action: string
  payload_preview: string
  _remain: number
  _busy: boolean
  _leaving: boolean
  _error: boolean
}

export interface PendingAttachment {
  name: string
  url: string
  is_image: boolean
}

interface SharePayload {
  agentId: string
  threadId: string
  token: string
  text: string
  files: ShareFile[]
}

export const TOAST_MS = 1800
export const SHARE_TITLE = '分享对话'

const EXPIRE_TEXT: Record<string, string> = {
  closed: '该分享已停用',
  access_exhausted: '该分享的对话次数已用完',
}

/**
 * Expiry reason that a refused access or entry stands for: the page knows
 * only "access_exhausted" and "closed"; any other refusal reads as closed.
 */
export function refusalReason(code: string): 'access_exhausted' | 'closed' {
  return code === 'access_exhausted' ? 'access_exhausted' : 'closed'
}

export function expireMessageOf(landing: ShareLanding | null): string {
  if (!landing) return '分享不存在或已失效'
  return EXPIRE_TEXT[text(landing.expire_reason)] ?? '该分享已失效'
}

export function isHttpUrl(url: unknown): boolean {
  try {
    const u = new URL(text(url).trim())
    return u.protocol === 'http:' || u.protocol === 'https:'
  } catch {
    return false
  }
}

export function historyItem(raw: unknown, random: () => number = Math.random): ShareMessageItem {
  const m = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  const role = text(m.message_role)
  const info = (m.message_info && typeof m.message_info === 'object' ? m.message_info : {}) as Record<string, unknown>
  const files = Array.isArray(m.files) ? m.files : Array.isArray(info.files) ? info.files : []
  return {
    id: text(m.id) || text(m.message_id) || `h-${random()}`,
    role: role.toLowerCase() === 'user' || role === '1' ? 'user' : 'assistant',
    content: text(m.message_content),
    files: files as ShareFile[],
    streaming: false,
    failed: false,
    fromHistory: true,
  }
}

function shareState() {
  // The composer's uploads; `attachments` are the uploaded ones.
  const uploads = reactive<ChatUpload[]>([])
  return reactive({
    phase: 'loading' as Phase,
    landing: null as ShareLanding | null,
    failure: '',
    password: '',
    passwordError: '',
    entering: false,
    agentId: '' as string,
    threadId: '',
    conversationId: '' as string,
    messages: [] as ShareMessageItem[],
    pendingApprovals: [] as ShareApproval[],
    uploads,
    attachments: computed<PendingAttachment[]>(() =>
      uploads.filter((p) => p.status === 'done' && p.url).map((p) => ({ name: p.name, url: p.url, is_image: p.kind === 'image' })),
    ),
    draft: '',
    sending: false,
    uploading: computed(() => uploads.some((p) => p.status === 'uploading')),
    generating: false,
    replyId: '' as string,
  })
}

type ShareState = ReturnType<typeof shareState>

// The host's share stream (desktop shell only): started with the access
// token, its frames handed to `onFrame`. Opening again closes the earlier
// stream first; a stream closed while it was starting is not listened to.
function useShareStream(deps: ShareDeps, onFrame: (frame: Record<string, unknown>) => void) {
  let streamGen = 0
  let unlisten: (() => void) | null = null
  let streamOpen = false

  function closeStream() {
    streamGen += 1
    if (unlisten) unlisten()
    unlisten = null
    if (streamOpen) {
      streamOpen = false
      deps.host.callCommand('share.streamStop').catch(() => {})
    }
  }

  async function openStream(token: string) {
    closeStream()
    if (!deps.host.isDesktopShell()) return
    const gen = streamGen
    streamOpen = true
    try {
      await deps.host.callCommand('share.streamStart', { token })
    } catch {
      return
    }
    if (gen !== streamGen) return
    const off = await deps.host.listenEvent('share_frame', (payload) => {
      const f = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>
      if (f.type === 'reply' || f.data !== undefined) onFrame(f)
    })
    if (gen !== streamGen) off()
    else unlisten = off
  }

  return { openStream, closeStream }
}

// The agent's approval requests from reply frames: held as cards with a
// countdown (one timer for all, only while the chat is shown and cards
// exist), decided with the share's token; a decided card fades out. A frame
// names the request, not the operation: a card without the service's record
// loads the pending records, and a record replaces the card it belongs to.
function useShareApprovals(
  state: ShareState,
  parts: {
    token: () => string
    now: () => number
    showToast: (t: string) => void
    agentName: () => string
    agentAvatar: () => string
    decide: (id: string, approve: boolean, token: string) => Promise<void>
    records: () => Promise<InlineApproval[]>
  },
) {
  const { token, now, showToast, agentName, agentAvatar } = parts
  const countdown = useApprovalCountdown(toRef(state, 'pendingApprovals'), () => state.phase === 'ready')

  function addApproval(req: Record<string, unknown>) {
    const card = approvalFromFrame(req, { agent_id: state.agentId, agent_name: agentName(), agent_avatar: agentAvatar(), nowMs: now() })
    if (!card) return
    const recordHeld = holdFrameApproval(state.pendingApprovals, { ...card, _busy: false, _leaving: false, _error: false })
    startCountdown()
    if (!recordHeld) void loadRecords()
  }

  // Only the cards this page holds take their records; a failure keeps the
  // frame's card as it is.
  async function loadRecords() {
    let records: InlineApproval[]
    try {
      records = await parts.records()
    } catch {
      return
    }
    for (const r of records) {
      const id = text(r.id)
      const at = state.pendingApprovals.findIndex((a) => a.id === id)
      const held = state.pendingApprovals[at]
      if (!held) continue
      const remain = Number(r.remain_seconds)
      state.pendingApprovals.splice(at, 1, {
        ...held,
        ...r,
        id,
        action: text(r.action) || held.action,
        payload_preview: text(r.payload_preview),
        _remain: Number.isFinite(remain) ? Math.max(0, Math.floor(remain)) : held._remain,
        _busy: held._busy,
        _leaving: held._leaving,
        _error: held._error,
        _fromFrame: false,
      })
    }
    startCountdown()
  }

  // One timer for all items, only while the chat is shown and items exist.
  function startCountdown() {
    countdown.ensure()
  }

  function stopCountdown() {
    countdown.stop()
  }

  const { decide: decideApproval } = useApprovalDecision({
    list: toRef(state, 'pendingApprovals'),
    send: (id, approve) => parts.decide(id, approve, token()),
    showToast,
    failureText: () => '需在客户端内处理',
    canDecide: () => token() !== '',
  })

  return { addApproval, startCountdown, stopCountdown, decideApproval }
}

// A reply frame of this page's thread: its approval (if any) becomes a card;
// its text is appended to the reply being received (a final frame carries
// only the rest, and never repeats the reply), or starts a new reply.
function replyFrameApplier(deps: ShareDeps, state: ShareState, parts: { now: () => number; addApproval: (req: Record<string, unknown>) => void }) {
  const { now, addApproval } = parts
  return function applyFrame(frame: Record<string, unknown>) {
    const thread = text(frame.thread_id)
    if (thread && thread !== state.threadId) return
    const data = (frame.data && typeof frame.data === 'object' ? frame.data : {}) as Record<string, unknown>
    if (data.approval && typeof data.approval === 'object') addApproval(data.approval as Record<string, unknown>)
    const piece = typeof data.text === 'string' ? data.text : ''
    const done = data.done === true
    const current = state.replyId ? state.messages.find((m) => m.id === state.replyId) : undefined
    if (!piece && !done && !current) return
    if (current) {
      current.content = mergeReplyText(current.content, piece, done, 'rest')
      current.streaming = !done
    } else if (piece) {
      const id = `ai-${now()}`
      state.messages.push({ id, role: 'assistant', content: piece, files: [], streaming: !done, failed: false, fromHistory: false })
      state.replyId = done ? '' : id
      state.generating = !done
    }
    if (done) {
      state.replyId = ''
      state.generating = false
    }
    deps.scrollToBottom()
  }
}

// Sending: the chat pipeline with this page's differences: the time-based
// message id and no resends, so a failed send fails at once with a toast.
// Sends are serialised (`sending`); stopping a reply ends it on the page at
// once and then asks the agent to stop.
function useShareSends(deps: ShareDeps, state: ShareState, parts: { token: () => string; now: () => number; showToast: (t: string) => void; clearAttachments: () => void }) {
  const { token, now, showToast } = parts
  const sends = useChatSends<SharePayload, void>({
    attempt: (id, p) => deps.api.shareSend(p.agentId, p.threadId, { text: p.text, message_id: id, files: p.files }, p.token),
    accepted: () => {},
    failed: (id, _p, _reason, e) => failSend(id, e),
    // the share's token is no sign-in: its refusal only fails the message
    handleUnauthorized: () => false,
  })

  function failSend(messageId: string, e: unknown) {
    // the newest entry of that id: sends are serialised, so it is the one in flight
    const item = [...state.messages].reverse().find((m) => m.id === `user-${messageId}`)
    if (item) item.failed = true
    state.generating = false
    showToast(failureMessage(e, '发送失败'))
  }

  async function sendDraft() {
    const links = state.attachments.map((a) => `[${a.name}](${a.url})`).join('\n')
    const body = state.draft.trim()
    const content = links ? (body ? `${body}\n${links}` : links) : body
    if (!content || state.sending || !state.agentId || !state.threadId || !token()) return
    const messageId = timeClientId(now)
    const files: ShareFile[] = state.attachments.map((a) => ({ name: a.name, url: a.url, media_kind: a.is_image ? 'image' : 'file', is_image: a.is_image }))
    state.messages.push({ id: `user-${messageId}`, role: 'user', content, files, streaming: false, failed: false, fromHistory: false })
    state.draft = ''
    parts.clearAttachments()
    state.sending = true
    state.generating = true
    state.replyId = ''
    deps.scrollToBottom()
    try {
      await sends.send(messageId, { agentId: state.agentId, threadId: state.threadId, token: token(), text: content, files })
    } finally {
      state.sending = false
    }
  }

  async function stopGeneration() {
    if (!state.agentId || !state.threadId || !token()) return
    state.generating = false
    const current = state.replyId ? state.messages.find((m) => m.id === state.replyId) : undefined
    if (current) current.streaming = false
    state.replyId = ''
    try {
      await deps.api.shareSend(state.agentId, state.threadId, { text: '/stop', message_id: `stop-${now()}`, files: [] }, token())
      showToast('已停止')
    } catch (e) {
      showToast(failureMessage(e, '停止失败'))
    }
  }

  return { sendDraft, stopGeneration }
}

// The chat pipeline's uploads, one at a time, with the share's token:
// images to the image upload, other files to the file upload; a pasted set
// sends its first file only. A missing URL fails with "上传失败".
function useShareUploads(deps: ShareDeps, state: ShareState, parts: { token: () => string; showToast: (t: string) => void }) {
  const { token, showToast } = parts
  const uploads = useUploads({
    upload: async (file, kind) => {
      if (kind === 'image') {
        const url = await deps.api.shareUploadImage(file as File, token())
        if (!url) throw new Error('上传失败')
        return { url }
      }
      const r = await deps.api.shareUploadFile(file as File, token())
      if (!r.url) throw new Error('上传失败')
      return { url: r.url, name: r.name }
    },
    handleUnauthorized: () => false,
    showToast,
    toastFailures: true,
    fallbackName: (kind) => (kind === 'image' ? 'image.png' : 'file'),
    oneAtATime: true,
  })

  async function upload(file: File | undefined) {
    if (!file || !token()) return
    await uploads.addFiles(state.uploads, [file], imageByType)
  }

  const pasteFiles = (files: File[]) => upload(files[0])

  // The uploaded attachments leave with the message sent; an upload still running stays.
  function clearAttachments() {
    for (const p of state.uploads.filter((x) => x.status !== 'uploading')) uploads.remove(state.uploads, p.id)
  }

  return { upload, pasteFiles, clearAttachments, dropUploads: () => uploads.releaseAll(state.uploads.splice(0)) }
}

/** The image addresses among a message's files. */
export function imageUrlsOf(item: ShareMessageItem): string[] {
  return (item.files || []).filter((f) => f && (f.is_image || f.media_kind === 'image')).map((f) => f.url)
}

// Leaving the page: to sign-in (coming back here afterwards), to the
// messages (signed in), or out to an http(s) address.
function shareNavigation(deps: ShareDeps) {
  function openExternal(url: string) {
    if (isHttpUrl(url)) deps.openUrl(url.trim())
  }

  function goLogin() {
    deps.replaceRoute({ path: '/login', query: { redirect: `/s/${deps.shareId}` } })
  }

  function goHome() {
    if (deps.hasToken()) deps.pushRoute('/messages')
    else goLogin()
  }

  return { openExternal, goLogin, goHome }
}

export function createShareChatController(deps: ShareDeps) {
  const now = deps.now ?? (() => Date.now())
  const state = shareState()
  let accessToken = ''
  const token = () => accessToken
  const toast = useToast(TOAST_MS)
  const showToast = toast.show
  let disposed = false

  const agentName = () => text(state.landing?.agent_name) || '智能体'
  const agentAvatar = () => text(state.landing?.agent_avatar)
  const expireMessage = () => expireMessageOf(state.landing)
  const hasShareToken = () => accessToken !== ''
  const approvals = useShareApprovals(state, { token, now, showToast, agentName, agentAvatar, decide: (id, approve, t) => deps.api.decideApproval(id, approve, t), records: () => deps.api.pendingApprovals() })
  const { startCountdown, stopCountdown, decideApproval } = approvals
  const applyFrame = replyFrameApplier(deps, state, { now, addApproval: approvals.addApproval })
  const { openStream, closeStream } = useShareStream(deps, applyFrame)
  const { upload, pasteFiles, clearAttachments, dropUploads } = useShareUploads(deps, state, { token, showToast })
  const { sendDraft, stopGeneration } = useShareSends(deps, state, { token, now, showToast, clearAttachments })
  const { openExternal, goLogin, goHome } = shareNavigation(deps)

  function setPhase(p: Phase) {
    state.phase = p
    if (p === 'ready') startCountdown()
    else stopCountdown()
  }

  function expire(reason: string) {
    state.landing = { ...(state.landing || { share_id: deps.shareId }), expired: true, expire_reason: reason }
    setPhase('expired')
  }

  // ---- phases ----

  async function enter(token: string) {
    accessToken = token
    await openStream(token)
    const conv = await deps.api.createShareConversation(deps.shareId, SHARE_TITLE, token)
    state.agentId = text(conv.agent_id)
    state.threadId = text(conv.thread_id)
    state.conversationId = text(conv.id)
    try {
      const convKey = state.conversationId || state.threadId
      const list = await deps.api.shareHistory(state.agentId, convKey, token)
      state.messages = list.map((m) => historyItem(m, deps.random))
    } catch {
      state.messages = []
    }
    if (disposed) return
    setPhase('ready')
    deps.scrollToBottom()
  }

  // Access or entry failed: the stream is closed and the token forgotten.
  function abandon() {
    closeStream()
    accessToken = ''
  }

  async function bootstrap() {
    setPhase('loading')
    state.failure = ''
    let landing: ShareLanding | null
    try {
      landing = await deps.api.fetchShare(deps.shareId)
    } catch (e) {
      if (!isServiceAnswer(e)) {
        state.failure = failureMessage(e, '无法连接服务')
        setPhase('failed')
        return
      }
      state.landing = { share_id: deps.shareId, agent_name: '', agent_avatar: '', shared_info: '', pay_url: '', agent_status: 0, need_password: false, expired: true, expire_reason: 'closed' }
      setPhase('expired')
      return
    }
    state.landing = landing
    if (!landing || typeof landing !== 'object' || landing.expired === true) {
      setPhase('expired')
      return
    }
    if (landing.need_password === true) {
      setPhase('need_password')
      return
    }
    if (!deps.hasToken()) {
      setPhase('need_login')
      return
    }
    try {
      const access = await deps.api.requestShareAccess(deps.shareId)
      const token = text(access.access_token)
      if (!token) throw Object.assign(new Error('无法进入分享对话'), { code: 'fail' })
      await enter(token)
    } catch (e) {
      abandon()
      if (!isServiceAnswer(e)) {
        state.failure = failureMessage(e, '无法进入分享对话')
        setPhase('failed')
        return
      }
      expire(refusalReason(codeOf(e)))
      showToast(failureMessage(e, '无法进入分享对话'))
    }
  }

  async function submitPassword() {
    if (state.entering) return
    state.passwordError = ''
    if (!deps.hasToken()) {
      setPhase('need_login')
      return
    }
    state.entering = true
    try {
      const access = await deps.api.requestShareAccess(deps.shareId, state.password)
      const token = text(access.access_token)
      if (!token) throw new Error('')
      await enter(token)
      state.password = ''
    } catch (e) {
      abandon()
      state.passwordError = failureMessage(e, '口令不正确')
    } finally {
      state.entering = false
    }
  }

  /** The page is left: stream, countdown and toast end. */
  function dispose() {
    disposed = true
    closeStream()
    stopCountdown()
    dropUploads()
    toast.clear()
    accessToken = ''
    state.password = ''
  }

  return {
    state,
    toast: toast.text,
    agentName,
    agentAvatar,
    expireMessage,
    hasShareToken,
    bootstrap,
    submitPassword,
    sendDraft,
    stopGeneration,
    decideApproval,
    upload,
    pasteFiles,
    imageUrlsOf,
    applyFrame,
    showToast,
    openExternal,
    goLogin,
    goHome,
    dispose,
  }
}

export type ShareChatController = ReturnType<typeof createShareChatController>