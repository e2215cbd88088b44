// RoomChatController: the state and logic of one room chat pane, composed of
// small parts: scrolling (room-scroll.ts), messages arriving live
// (room-incoming.ts), hand-over to the local store (room-handover.ts),
// search (room-search.ts), recall (room-recall.ts) and sending
// (room-sender.ts). This file opens a room (local store first, then the
// service), pages backwards, keeps the read mark and the @-banner, and runs
// the live updates of the open room.
//
// Single page thread. Every await of `openRoom` is followed by a check of the
// open generation, so a newer open makes an older one stop; the backfill
// checks a generation shared by all controllers of the page.
import { markRaw, reactive, ref, type Ref } from 'vue'
import { getRoomMessages, markRoomReadTo } from '@/api/rooms'
import { recentRoomMessages, roomMessagesBefore } from '@/host/bridge'
import { PageLogger } from '@/host/logger'
import { useStoredFlag } from '@/composables/use-stored'
import { subscribeFrames } from '@/store/frame-dispatcher'
import { streamLink } from '@/store/stream-link'
import type { RoomDetailEntry, RoomMessageItem, RoomRecord } from '@/types/room'
import { store } from '../store-view'
import { toRoomFrame } from '@/lib/room-frame'
import { atMeCount, canRecallRoomMsg, fromStoredRoomRow, latestAtMe, mergeRoomMessages, newestSeq, roomPreviewOf } from './room-messages'
import { RoomTimings } from './room-timings'
import { createRoomSender } from './room-sender'
import { createTitleFlash, playBeep, shouldSignal } from './title-flash'
import { failureText } from './failure-text'
import { useRoomScroll } from './room-scroll'
import { useRoomSearch } from './room-search'
import { useRoomRecall } from './room-recall'
import { nextBackfillGeneration, useRoomHandover } from './room-handover'
import { useRoomIncoming, type FrameLike } from './room-incoming'

export const SHOWN_AFTER_OPEN = 12
const SOUND_KEY = 'bv.win.room.sound'

export interface RoomChatControllerOptions {
  room: Ref<RoomRecord | null>
  msgsEl: Ref<HTMLElement | null>
  handleUnauthorized: (err: unknown) => boolean
  showToast: (text: string) => void
  getRoomDetail: () => RoomDetailEntry | null
}

const docHidden = (): boolean => typeof document !== 'undefined' && document.visibilityState === 'hidden'
const meId = (): string => (store.me?.id ? String(store.me.id) : '')
const list = (): RoomMessageItem[] => store.roomMessages
const setList = (next: RoomMessageItem[]): void => {
  store.roomMessages = next
}

/** The room's records in the sidebar list and the active room. */
function roomRecords(roomId: string): RoomRecord[] {
  const out = store.rooms.filter((r) => String(r.id) === roomId)
  if (store.activeRoom && String(store.activeRoom.id) === roomId && !out.includes(store.activeRoom)) out.push(store.activeRoom)
  return out
}

function updateRoomPreview(roomId: string, m: RoomMessageItem): void {
  const preview = roomPreviewOf(m)
  for (const r of roomRecords(roomId)) {
    if (preview !== null) r.last_message_preview = preview
    r.last_message_at = m.created_at
  }
}

/** Live updates of the open room: frames, periodic and focus catch-ups, the stream link coming back. */
function useRoomLive(
  titleFlash: ReturnType<typeof createTitleFlash>,
  roomCatchUp: (roomId: string) => Promise<void>,
  onFrame: (roomId: string, frame: FrameLike) => void,
) {
  let stopLive: (() => void) | null = null

  function stopRoomStream(): void {
    if (stopLive) stopLive()
    stopLive = null
  }

  function startRoomStream(roomId: string): void {
    stopRoomStream()
    const catchUp = (): void => {
      if (!docHidden()) void roomCatchUp(roomId)
    }
    const onVisible = (): void => {
      if (!docHidden()) titleFlash.stop()
      catchUp()
    }
    const every = setInterval(catchUp, RoomTimings.catchUpMs)
    document.addEventListener('visibilitychange', onVisible)
    window.addEventListener('focus', catchUp)
    const unsubscribe = subscribeFrames((frame) => onFrame(roomId, toRoomFrame(frame)))
    let lastStatus = streamLink.status
    const check = setInterval(() => {
      const now = streamLink.status
      if (now !== lastStatus && now === 'connected') void roomCatchUp(roomId)
      lastStatus = now
    }, RoomTimings.streamCheckMs)
    if (streamLink.status === 'connected') void roomCatchUp(roomId)
    stopLive = () => {
      clearInterval(every)
      clearInterval(check)
      document.removeEventListener('visibilitychange', onVisible)
      window.removeEventListener('focus', catchUp)
      unsubscribe()
    }
  }


  return { startRoomStream, stopRoomStream }
}

/** The read mark of the signed-in account in the room and the @-banner it implies. */
function useRoomReadMark(getRoomDetail: () => RoomDetailEntry | null, handleUnauthorized: (err: unknown) => boolean) {
  const atMeBanner = ref('')
  const atMeCountRef = ref(0)
  const myRoomReadSeq = ref(0)

  function recomputeAtMe(): void {
    const n = atMeCount(list(), store.me, myRoomReadSeq.value)
    atMeCountRef.value = n
    atMeBanner.value = n > 0 ? `有人 @ 你 · ${n} 条` : ''
  }

  function clearAtMe(): void {
    atMeBanner.value = ''
    atMeCountRef.value = 0
  }

  async function markRoomRead(target: RoomRecord | null, seq?: number): Promise<void> {
    if (!target) return
    const upTo = seq ?? newestSeq(list())
    if (!upTo) return
    try {
      await markRoomReadTo(String(target.id), upTo)
      for (const r of roomRecords(String(target.id))) r.unread_count = 0
      myRoomReadSeq.value = Math.max(myRoomReadSeq.value, upTo)
      recomputeAtMe()
    } catch (e) {
      handleUnauthorized(e)
    }
  }

  /** At open: the member entry's read mark, else the room's, else 0. */
  function startFrom(target: RoomRecord): void {
    const mine = getRoomDetail()?.members.find((m) => String(m.account_id ?? '') === meId())
    myRoomReadSeq.value = Number(mine?.last_read_seq) || Number(target.last_read_seq) || 0
    recomputeAtMe()
  }

  return { atMeBanner, atMeCount: atMeCountRef, myRoomReadSeq, recomputeAtMe, clearAtMe, markRoomRead, startFrom }
}

/** The sound switch of new-message signals, stored under `bv.win.room.sound`. */
function useRoomSound(showToast: (text: string) => void) {
  const roomSoundOn = useStoredFlag(SOUND_KEY, true)
  function toggleRoomSound(): void {
    roomSoundOn.value = !roomSoundOn.value
    showToast(roomSoundOn.value ? '提示音已开启' : '提示音已关闭')
  }
  return { roomSoundOn, toggleRoomSound }
}

interface OpenParts {
  opts: RoomChatControllerOptions
  scroll: ReturnType<typeof useRoomScroll>
  read: ReturnType<typeof useRoomReadMark>
  recall: ReturnType<typeof useRoomRecall>
  handover: ReturnType<typeof useRoomHandover>
  live: ReturnType<typeof useRoomLive>
  sender: () => ReturnType<typeof createRoomSender>
  /** Everything of the previous room that an open drops (search, incoming log). */
  resetOthers: () => void
}

/** Opening a room (local store, then the service) and paging backwards. */
function useRoomOpen(p: OpenParts) {
  const msgStatus = ref('')
  const roomLoadingOlder = ref(false)
  const roomNoMore = ref(false)
  let openGeneration = 0
  let lastLoadedRoomId = ''

  function resetForOpen(next: RoomRecord): void {
    p.live.stopRoomStream()
    p.resetOthers()
    p.sender().resetForRoom()
    p.scroll.resetScroll()
    roomLoadingOlder.value = false
    roomNoMore.value = false
    p.read.clearAtMe()
    if (String(store.activeRoom?.id ?? '') !== String(next.id) || lastLoadedRoomId !== String(next.id)) {
      setList([])
      p.read.myRoomReadSeq.value = 0
    }
    msgStatus.value = Number(next.type) === 0 ? '加载消息…' : '加载群消息…'
  }

  // The newest 12 rows of the local store, shown when one has a sender.
  async function localStep(roomId: string, gen: number): Promise<boolean> {
    try {
      const rows = (await recentRoomMessages(roomId, 30))
      const items = (Array.isArray(rows) ? rows : []).map(fromStoredRoomRow)
      if (gen !== openGeneration || !items.length || !items.some((m) => m.sender_account_id)) return false
      items.sort((a, b) => a.seq - b.seq)
      setList(p.recall.keepRecalled(items.slice(-SHOWN_AFTER_OPEN)))
      msgStatus.value = ''
      void p.scroll.scrollBottom()
      return true
    } catch {
      return false // the service page decides
    }
  }

  function showServicePage(target: RoomRecord, data: { list?: RoomMessageItem[]; has_more?: boolean } | null | undefined): void {
    const roomId = String(target.id)
    const got = data?.list ?? []
    const merged = p.recall.keepRecalled(mergeRoomMessages(list(), got))
    setList(merged.slice(-SHOWN_AFTER_OPEN))
    lastLoadedRoomId = roomId
    p.handover.scheduleRoomIngest(roomId, got)
    // Only when nothing was cut off: the cut messages must stay reachable by paging.
    if (data?.has_more === false && merged.length <= SHOWN_AFTER_OPEN) roomNoMore.value = true
    for (const m of got) p.sender().recordDispatchFailures(m)
    msgStatus.value = list().length ? '' : '还没有消息，说点什么吧'
  }

  function onServiceFailure(roomId: string, localShown: boolean, e: unknown): void {
    if (localShown) {
      msgStatus.value = ''
      p.live.startRoomStream(roomId)
      p.opts.handleUnauthorized(e)
      return
    }
    setList([])
    if (!p.opts.handleUnauthorized(e)) msgStatus.value = failureText(e, '加载消息失败')
  }

  async function openRoom(target: RoomRecord | null): Promise<void> {
    if (!target) return
    const gen = ++openGeneration
    nextBackfillGeneration()
    const started = Date.now()
    const roomId = String(target.id)
    resetForOpen(target)
    const localShown = await localStep(roomId, gen)
    if (gen !== openGeneration) return
    let data: Awaited<ReturnType<typeof getRoomMessages>>
    try {
      data = await getRoomMessages(roomId, { limit: 30 })
    } catch (e) {
      if (gen === openGeneration) onServiceFailure(roomId, localShown, e)
      return
    }
    if (gen !== openGeneration) return
    showServicePage(target, data)
    PageLogger.info('room', 'open', { roomId, ms: Date.now() - started, count: list().length, local: localShown })
    void p.scroll.scrollBottom()
    p.read.startFrom(target)
    void p.read.markRoomRead(target, newestSeq(list()))
    p.live.startRoomStream(roomId)
    void p.handover.roomBackfill(roomId, newestSeq(list()))
  }

  // Older rows of the local store, else an older service page; both go in front.
  async function olderPage(roomId: string, oldest: number): Promise<RoomMessageItem[]> {
    const rows = (await roomMessagesBefore(roomId, oldest, 20))
    const stored = (Array.isArray(rows) ? rows : []).map(fromStoredRoomRow)
    if (stored.length) return stored
    const data = await getRoomMessages(roomId, { before_seq: oldest, limit: 20 })
    const got = data?.list ?? []
    if (!got.length || data?.has_more === false) roomNoMore.value = true
    if (got.length) p.handover.ingestSoon(roomId, got, 'room ingest (older) failed')
    const shown = new Set(list().map((m) => m.id))
    return got.filter((m) => !shown.has(m.id))
  }

  async function loadOlderRoomMessages(): Promise<void> {
    const target = p.opts.room.value
    if (!target || roomLoadingOlder.value || roomNoMore.value) return
    const oldest = Number(list()[0]?.seq) || 0
    if (!oldest) {
      roomNoMore.value = true
      return
    }
    roomLoadingOlder.value = true
    const restore = p.scroll.anchorTop()
    try {
      const older = await olderPage(String(target.id), oldest)
      if (!older.length) return
      setList(p.recall.keepRecalled(mergeRoomMessages(older, list())))
      for (const m of older) p.sender().recordDispatchFailures(m)
      await restore()
    } catch (e) {
      p.opts.handleUnauthorized(e)
    } finally {
      roomLoadingOlder.value = false
    }
  }

  return { msgStatus, roomLoadingOlder, roomNoMore, openRoom, loadOlderRoomMessages }
}

export function createRoomChatController(opts: RoomChatControllerOptions) {
  const { room, handleUnauthorized, showToast } = opts
  const titleFlash = createTitleFlash(typeof document !== 'undefined' ? document : null)
  const scroll = useRoomScroll(opts.msgsEl, () => void paging.loadOlderRoomMessages())
  const read = useRoomReadMark(opts.getRoomDetail, handleUnauthorized)
  const sound = useRoomSound(showToast)
  const recall = useRoomRecall({
    room: () => room.value,
    list,
    meId,
    handleUnauthorized,
    showToast,
    handToStore: (roomId, messages) => handover.ingestSoon(roomId, messages, 'room ingest failed'),
  })
  const handover = useRoomHandover(recall.forStore)
  const search = useRoomSearch({
    room: () => room.value,
    list,
    setList,
    noMore: () => paging.roomNoMore.value,
    loadOlder: () => paging.loadOlderRoomMessages(),
    scrollTo: (id) => scroll.scrollToRoomMsg(id),
    handleUnauthorized,
    showToast,
  })
  const sender = createRoomSender({
    room,
    list,
    setList,
    meId,
    getRoomDetail: opts.getRoomDetail,
    handleUnauthorized,
    showToast,
    scrollBottom: () => scroll.scrollBottom(),
    clearStatus: () => {
      paging.msgStatus.value = ''
    },
    handToStore: (roomId, messages) => handover.ingestSoon(roomId, messages, 'room ingest (send) failed'),
    markRoomRead: (target, seq) => read.markRoomRead(target, seq),
  })
  const incoming = useRoomIncoming({
    room: () => room.value,
    list,
    setList,
    meId,
    confirmLocal: sender.confirmLocal,
    takeRecall: recall.takeRecall,
    recordDispatchFailures: sender.recordDispatchFailures,
    endAwaitedReply: sender.endAwaitedReply,
    ingestSoon: handover.ingestSoon,
    updateRoomPreview,
    recomputeAtMe: read.recomputeAtMe,
    signal: (m) => {
      if (!shouldSignal(m, meId(), !docHidden())) return
      titleFlash.bump()
      if (sound.roomSoundOn.value) playBeep()
    },
    followBottom: scroll.followBottom,
    markRoomRead: read.markRoomRead,
  })
  const live = useRoomLive(titleFlash, incoming.roomCatchUp, incoming.onFrame)
  const paging = useRoomOpen({
    opts,
    scroll,
    read,
    recall,
    handover,
    live,
    sender: () => sender,
    resetOthers: () => {
      incoming.resetSkips()
      search.closeSearch()
    },
  })

  function clearLocalView(): void {
    setList([])
    paging.msgStatus.value = '本地视图已清空，切换会话或点刷新可恢复'
  }

  function jumpToLatestAtMe(): void {
    const m = latestAtMe(list(), store.me)
    read.clearAtMe()
    if (m) void scroll.scrollToRoomMsg(m.id)
  }

  function teardown(): void {
    live.stopRoomStream()
    sender.teardown()
    scroll.disposeScroll()
    titleFlash.stop()
    handover.cancelAll()
  }

  return reactive({
    ...paging,
    ...search,
    ...scroll,
    ...read,
    ...sound,
    teardown,
    canRecallRoomMsg: (m: RoomMessageItem) => canRecallRoomMsg(m, meId(), Date.now()),
    doRecallRoomMsg: recall.recall,
    refreshMessages: () => paging.openRoom(room.value),
    clearLocalView,
    jumpToLatestAtMe,
    stopTitleFlash: () => titleFlash.stop(),
    stopRoomStream: live.stopRoomStream,
    onFrame: incoming.onFrame,
    // Kept raw: its refs are read as refs by the pane.
    sender: markRaw(sender),
  })
}

export type RoomChatController = ReturnType<typeof createRoomChatController>
