// Messages arriving in the open room: live frames and the catch-up after the
// newest confirmed message.
//
// Contract: a message is taken once by id (`absorb`): a known id only takes
// the recall state; the service's copy of a message being sent (same client
// id) replaces its optimistic copy in place; anything else is appended.
// Frames of other rooms, and frames without a room id, are ignored. A reply
// frame without a message triggers a catch-up when it names files, text or
// the end of a reply. Single page thread.
import { getRoomMessages } from '@/api/rooms'
import { PageLogger } from '@/host/logger'
import { autoDownloadFiles } from '@/components/attachments/auto-download'
import type { RoomFrame } from '@/types/frame'
import type { RoomMessageItem, RoomRecord } from '@/types/room'
import { isOwnMessage, isRecalled, newestSeq, normalizeRoomFiles, roomMessageFiles } from './room-messages'

/** A live frame as the room chat reads it (`toRoomFrame`). */
export type FrameLike = RoomFrame

export type Absorbed = 'added' | 'replaced' | 'updated' | 'none'

export interface RoomIncomingOptions {
  room: () => RoomRecord | null
  list: () => RoomMessageItem[]
  setList: (next: RoomMessageItem[]) => void
  meId: () => string
  /** Replaces the optimistic copy `localId` by the service's copy. */
  confirmLocal: (localId: string, answer: RoomMessageItem) => void
  takeRecall: (known: RoomMessageItem, m: RoomMessageItem) => boolean
  recordDispatchFailures: (m: RoomMessageItem) => void
  endAwaitedReply: (agentId: string) => void
  ingestSoon: (roomId: string, messages: RoomMessageItem[], warning: string) => void
  updateRoomPreview: (roomId: string, m: RoomMessageItem) => void
  recomputeAtMe: () => void
  signal: (m: RoomMessageItem) => void
  followBottom: () => Promise<void>
  markRoomRead: (room: RoomRecord, seq?: number) => Promise<void>
}

const frameRoomId = (frame: FrameLike): string => String(frame.room_id ?? frame.message?.room_id ?? '')
const frameData = (frame: FrameLike): Record<string, unknown> =>
  frame.data && typeof frame.data === 'object' ? frame.data : {}

export function useRoomIncoming(opts: RoomIncomingOptions) {
  const loggedSkips = new Set<string>()
  const isOpen = (roomId: string): boolean => String(opts.room()?.id ?? '') === roomId

  function logSkip(type: string, hasMessage: boolean): void {
    if (loggedSkips.has(type)) return
    loggedSkips.add(type)
    PageLogger.debug('room', 'frame.skip', { type, hasMessage })
  }

  function absorb(m: RoomMessageItem): Absorbed {
    const items = opts.list()
    const known = items.find((x) => x.id === m.id)
    if (known) return opts.takeRecall(known, m) ? 'updated' : 'none'
    const clientId = m.client_msg_id ? String(m.client_msg_id) : ''
    const local = clientId ? items.findIndex((x) => x._clientId === clientId && x.seq === 0) : -1
    if (local >= 0) {
      opts.confirmLocal(items[local].id, m)
      return 'replaced'
    }
    opts.setList([...items, m])
    return 'added'
  }

  // A reply frame without a message: its files go to the automatic download,
  // and the message itself comes with a catch-up.
  function onBareReply(roomId: string, data: Record<string, unknown>): void {
    logSkip('reply', false)
    const info = data.message_info as Record<string, unknown> | undefined
    const files = normalizeRoomFiles(data.files ?? info?.files)
    if (files.length) void autoDownloadFiles(files)
    if (files.length || data.text || data.done === true) void roomCatchUp(roomId)
  }

  // A new message in the list: store, preview, awaited replies, @-banner,
  // signal, scroll and read mark.
  function onNewMessage(roomId: string, m: RoomMessageItem, what: Absorbed): void {
    const files = roomMessageFiles(m)
    if (files.length) void autoDownloadFiles(files)
    opts.ingestSoon(roomId, [m], 'room ingest failed')
    opts.updateRoomPreview(roomId, m)
    if (Number(m.sender_type) === 1 && m.sender_agent_id) opts.endAwaitedReply(String(m.sender_agent_id))
    opts.recordDispatchFailures(m)
    opts.recomputeAtMe()
    if (what === 'added') opts.signal(m)
    void opts.followBottom()
    const own = isOwnMessage(m, opts.meId())
    const target = opts.room()
    if (!own && !isRecalled(m) && target) void opts.markRoomRead(target, Number(m.seq) || undefined)
  }

  function onFrame(roomId: string, frame: FrameLike): void {
    if (frameRoomId(frame) !== roomId || !roomId) return
    if (frame.type === 'reply' && !frame.message) return onBareReply(roomId, frameData(frame))
    const m = frame.message
    if (!m || !m.id) return logSkip(String(frame.type ?? 'unknown'), Boolean(m))
    const what = absorb(m)
    if (what === 'updated') opts.ingestSoon(roomId, [m], 'room ingest failed')
    if (what === 'added' || what === 'replaced') onNewMessage(roomId, m, what)
  }

  function absorbPage(got: readonly RoomMessageItem[]): number {
    let added = 0
    for (const m of got) {
      const what = absorb(m)
      if (what !== 'added' && what !== 'replaced') continue
      added += 1
      opts.recordDispatchFailures(m)
    }
    return added
  }

  async function roomCatchUp(roomId: string): Promise<void> {
    if (!isOpen(roomId)) return
    const after = newestSeq(opts.list())
    if (!after) return
    try {
      const data = await getRoomMessages(roomId, { after_seq: after, limit: 50 })
      const target = opts.room()
      if (!target || !isOpen(roomId)) return
      const got = data?.list ?? []
      const added = absorbPage(got)
      if (added) PageLogger.info('room', 'catchup', { roomId, after, added })
      if (!got.length) return
      opts.recomputeAtMe()
      void opts.markRoomRead(target, newestSeq(opts.list()))
      void opts.followBottom()
    } catch {
      // ignored: the next catch-up tries again
    }
  }

  return { onFrame, roomCatchUp, absorb, resetSkips: () => loggedSkips.clear() }
}
