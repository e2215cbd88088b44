// Sending in a room: the composer's text and attachments, the optimistic
// message, automatic resends on a fixed schedule, the manual resend of a
// failed message, awaited agent replies and the lines naming agents a message
// did not reach. Part of RoomChatController, which owns the list.
//
// Every message is sent under a client id kept for all its attempts, so a
// resend after a lost answer is stored once by the service; a live frame of
// the same message that arrives before the answer replaces the optimistic
// copy (confirmLocal), and the answer then adds nothing.
import { computed, ref, type Ref } from 'vue'
import { sendRoomMessage, uploadRoomFile, uploadRoomImage } from '@/api/rooms'
import type { PendingAttachment } from '@/types/conversation'
import type { RoomDetailEntry, RoomFile, RoomMessageItem, RoomRecord } from '@/types/room'
import { store } from '../store-view'
import { useChatSends } from '@/composables/chat/chat-sends'
import { useFlushTriggers } from '@/composables/chat/resend-queue'
import { newClientId } from '@/composables/chat/send-rules'
import { imageByType, useUploads } from '@/composables/chat/uploads'
import { dispatchFailures, dispatchFailureText } from './send-rules'
import { normalizeRoomFiles } from './room-messages'
import { type PendingReply, useAwaitedReplies } from './awaited-replies'

export type { PendingAttachment }

export type { PendingReply }

/** One room message on its way (kept for all its attempts). */
interface RoomSend {
  clientId: string
  room: RoomRecord
  text: string
  files: RoomFile[]
  assigned: readonly string[]
}

export interface RoomSenderOptions {
  room: Ref<RoomRecord | null>
  list: () => RoomMessageItem[]
  setList: (next: RoomMessageItem[]) => void
  meId: () => string
  getRoomDetail: () => RoomDetailEntry | null
  handleUnauthorized: (err: unknown) => boolean
  showToast: (text: string) => void
  scrollBottom: () => Promise<void>
  clearStatus: () => void
  handToStore: (roomId: string, messages: RoomMessageItem[]) => void
  markRoomRead: (room: RoomRecord, seq: number) => Promise<void>
}

export { newClientId }

// useRoomAttachments: the room composer's attachments, uploaded at once
// through the shared uploads pipeline (failures show on the chip, not as
// toasts); `dropPendingFiles` releases every preview and empties the list.
function useRoomAttachments(opts: Pick<RoomSenderOptions, 'handleUnauthorized' | 'showToast'>) {
  const pendingFiles = ref<PendingAttachment[]>([])
  const uploads = useUploads({
    upload: async (file, kind) => {
      if (kind === 'image') return { url: String((await uploadRoomImage(file as File))?.image_url ?? '') }
      const r = await uploadRoomFile(file as File)
      return { url: String(r?.url ?? ''), name: r?.name }
    },
    handleUnauthorized: (e) => opts.handleUnauthorized(e),
    showToast: (t) => opts.showToast(t),
    toastFailures: false,
    fallbackName: (kind) => (kind === 'image' ? 'image.png' : 'file'),
  })

  function dropPendingFiles(): void {
    uploads.releaseAll(pendingFiles.value)
    pendingFiles.value = []
  }

  function enqueueRoomFiles(files: readonly File[]): void {
    void uploads.addFiles(pendingFiles.value, files, imageByType)
  }

  function removePending(id: string): void {
    uploads.remove(pendingFiles.value, id)
  }

  function retryPending(id: string): void {
    uploads.retry(pendingFiles.value, id)
  }

  return { pendingFiles, dropPendingFiles, enqueueRoomFiles, removePending, retryPending }
}

const sameIds = (a: readonly string[], b: readonly string[]): boolean => a.length === b.length && a.every((x, i) => x === b[i])

/** Local ids of optimistic messages: "local-" and a time in milliseconds, rising by at least 1 per call. */
function localIds(): () => string {
  let lastLocalMs = 0
  return () => {
    lastLocalMs = Math.max(Date.now(), lastLocalMs + 1)
    return `local-${lastLocalMs}`
  }
}

function optimisticRoomMessage(
  target: RoomRecord,
  id: string,
  clientId: string,
  meId: string,
  text: string,
  files: RoomFile[],
  assigned: readonly string[],
): RoomMessageItem {
  return {
    id,
    room_id: String(target.id),
    seq: 0,
    sender_type: 0,
    sender_account_id: meId || null,
    sender_agent_id: null,
    kind: 'text',
    content: text,
    status: 1,
    files: [...files],
    extra: files.length ? { files: [...files] } : {},
    created_at: Math.floor(Date.now() / 1000),
    _pending: true,
    _clientId: clientId,
    _assigned: [...assigned],
  }
}

/** The send request: the group room's assigned agents go along as `target_agent_ids`. */
function roomSendBody(target: RoomRecord, text: string, files: RoomFile[], clientId: string, assigned: readonly string[]) {
  return {
    kind: 'text' as const,
    content: text,
    files: files.map((f) => ({ url: f.url, name: f.name, media_kind: f.media_kind, is_image: f.is_image })),
    extra: files.length ? { files } : {},
    client_msg_id: clientId,
    ...(Number(target.type) === 1 ? { target_agent_ids: [...assigned] } : {}),
  }
}

/**
 * The list with the optimistic message `localId` replaced by the service's
 * copy (and any other copy of it dropped); null when the message is gone.
 * The client id stays with the service's copy: a menu still holding the
 * optimistic copy finds the message again by it.
 */
function withConfirmed(items: RoomMessageItem[], localId: string, answer: RoomMessageItem): { list: RoomMessageItem[]; confirmed: RoomMessageItem } | null {
  const files = normalizeRoomFiles(answer.files ?? answer.extra?.files)
  const i = items.findIndex((x) => x.id === localId)
  if (i < 0) return null
  const confirmed: RoomMessageItem = { ...answer, files, _pending: false, _failed: false, _clientId: items[i]._clientId }
  const next = items.filter((x, k) => k === i || x.id !== confirmed.id)
  next[next.indexOf(items[i])] = confirmed
  return { list: next, confirmed }
}

// useDispatchFailures: the line under a sent message naming the agents it
// did not reach (`dispatchFailMap`, message id → text), agents named from
// the room's detail, else from the store's agents.
function useDispatchFailures(opts: Pick<RoomSenderOptions, 'getRoomDetail'>) {
  const dispatchFailMap = ref<Record<string, string>>({})

  function agentName(id: string): string {
    const fromDetail = opts.getRoomDetail()?.agents.find((a) => String(a.agent_id ?? '') === id)
    return String(fromDetail?.agent_name || store.agents.find((a) => String(a.id) === id)?.name || '')
  }

  function recordDispatchFailures(m: RoomMessageItem): void {
    const failed = dispatchFailures(m)
    if (!failed.length || !m.id) return
    dispatchFailMap.value = { ...dispatchFailMap.value, [m.id]: dispatchFailureText(failed, agentName) }
  }

  return { dispatchFailMap, agentName, recordDispatchFailures }
}

export function createRoomSender(opts: RoomSenderOptions) {
  const { pendingFiles, dropPendingFiles, enqueueRoomFiles, removePending, retryPending } = useRoomAttachments(opts)
  const { dispatchFailMap, agentName, recordDispatchFailures } = useDispatchFailures(opts)
  const assignAgentIds = ref<string[]>([])
  const draft = ref('')
  const sends = useChatSends<RoomSend, RoomMessageItem | null | undefined>({
    attempt: (_id, p) => sendRoomMessage(String(p.room.id), roomSendBody(p.room, p.text, p.files, p.clientId, p.assigned)),
    accepted: (id, p, answer) => settleAnswer(p.room, p.text, id, answer, p.assigned),
    failed: (id, _p, reason) => patch(id, { _failed: true, _pending: false, _failReason: reason }),
    handleUnauthorized: (e) => opts.handleUnauthorized(e),
    pending: (id) => patch(id, { _pending: true, _failed: false }),
    again: (id, p, auto) => postRoomMessage(p, id, { noRetry: !auto }),
  })
  const localId = localIds()

  const { pendingReplies, awaitReplies, endAwaitedReply, dropReplies } = useAwaitedReplies(agentName)

  const uploading = computed(() => pendingFiles.value.some((f) => f.status === 'uploading'))
  const readyAttaches = computed(() => pendingFiles.value.filter((f) => f.status === 'done' && f.url))
  const canSend = computed(
    () => Boolean(opts.room.value) && !uploading.value && (draft.value.trim() !== '' || readyAttaches.value.length > 0),
  )

  function patch(id: string, fields: Partial<RoomMessageItem>): void {
    const m = opts.list().find((x) => x.id === id)
    if (m) Object.assign(m, fields)
  }

  function dropRetry(id: string): void {
    sends.forget(id)
  }

  /** Replaces the optimistic message `localId` by the service's copy. */
  function confirmLocal(localId: string, answer: RoomMessageItem): void {
    dropRetry(localId)
    const done = withConfirmed(opts.list(), localId, answer)
    if (!done) return
    opts.setList(done.list)
    recordDispatchFailures(done.confirmed)
  }

  // The service took the message: its copy replaces the optimistic one, the
  // agents it reached are awaited, and the room's preview moves on.
  function settleAnswer(target: RoomRecord, text: string, id: string, answer: RoomMessageItem | null | undefined, assigned: readonly string[]): void {
    dropRetry(id)
    const roomId = String(target.id)
    const open = String(opts.room.value?.id ?? '') === roomId
    if (answer && answer.id) {
      if (opts.list().some((x) => x.id === id)) {
        confirmLocal(id, answer)
      } else if (open && !opts.list().some((x) => x.id === answer.id)) {
        opts.setList([...opts.list(), { ...answer, files: normalizeRoomFiles(answer.files ?? answer.extra?.files) }])
        recordDispatchFailures(answer)
      }
      opts.handToStore(roomId, [answer])
    }
    const dispatched = answer?.dispatch?.dispatched
    if (open && Array.isArray(dispatched) && dispatched.length) awaitReplies(dispatched.map(String))
    for (const r of store.rooms.filter((x) => String(x.id) === roomId)) {
      r.last_message_preview = text
      r.last_message_at = Math.floor(Date.now() / 1000)
    }
    if (answer && Number(answer.seq) > 0 && open) void opts.markRoomRead(target, Number(answer.seq))
    // Emptied unless the user assigned anew while this message waited for its resend.
    if (sameIds(assignAgentIds.value, assigned)) assignAgentIds.value = []
  }

  async function postRoomMessage(p: RoomSend, id: string, options: { noRetry?: boolean } = {}): Promise<void> {
    patch(id, { _pending: true, _failed: false, _failReason: '' })
    await sends.send(id, p, { auto: !options.noRetry })
  }

  function flushRoomRetries(): void {
    sends.flush()
  }

  async function sendRoom(): Promise<void> {
    const target = opts.room.value
    if (!target || !canSend.value) return
    const text = draft.value.trim()
    const files: RoomFile[] = readyAttaches.value.map((f) => ({
      url: String(f.url),
      name: f.name,
      media_kind: f.kind,
      is_image: f.kind === 'image',
    }))
    if (!text && !files.length) return
    draft.value = ''
    const id = localId()
    const clientId = newClientId()
    // The message goes to the agents assigned now, resends included.
    const assigned = [...assignAgentIds.value]
    opts.setList([...opts.list(), optimisticRoomMessage(target, id, clientId, opts.meId(), text, files, assigned)])
    dropPendingFiles()
    opts.clearStatus()
    void opts.scrollBottom()
    await postRoomMessage({ room: target, text, files, clientId, assigned }, id)
  }

  async function resendFailedRoomMessage(target: RoomRecord | null, m: RoomMessageItem): Promise<void> {
    if (!target) return
    const clientId = String(m._clientId ?? newClientId())
    const assigned = Array.isArray(m._assigned) ? m._assigned : []
    await sends.resendFailed(Boolean(m._failed), m.id, { room: target, text: m.content || '', files: Array.isArray(m.files) ? m.files : [], clientId, assigned })
  }

  function resetForRoom(): void {
    dropPendingFiles()
    dropReplies()
    assignAgentIds.value = []
    dispatchFailMap.value = {}
    draft.value = ''
  }

  // Waiting resends go out at once when the network or the stream comes back.
  const stopFlushTriggers = useFlushTriggers(flushRoomRetries, () => store.streamStatus)

  function teardown(): void {
    dropPendingFiles()
    dropReplies()
    stopFlushTriggers()
    sends.dispose()
  }

  return {
    pendingFiles,
    pendingReplies,
    dispatchFailMap,
    assignAgentIds,
    draft,
    uploading,
    readyAttaches,
    canSend,
    sendRoom,
    postRoomMessage,
    flushRoomRetries,
    resendFailedRoomMessage,
    enqueueRoomFiles,
    removePending,
    retryPending,
    confirmLocal,
    endAwaitedReply,
    recordDispatchFailures,
    resetForRoom,
    teardown,
    retryCount: () => sends.size(),
  }
}

export type RoomSender = ReturnType<typeof createRoomSender>
