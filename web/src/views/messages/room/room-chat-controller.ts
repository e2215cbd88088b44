// RoomChatController: the state and logic of one room chat pane. It opens a
// room from the local store, then from the service, keeps it current (live
// frames, catch-up), pages backwards, hands service pages to the local store,
// searches, recalls, marks read and signals new messages while the window is
// hidden. Sending is in room-sender.ts, which shares this state.
//
// Single page thread. Every await of `openRoom` is followed by a check of the
// open generation, so a newer open makes an older one stop; the backfill
// checks a generation shared by all controllers of the page.
import { computed, markRaw, nextTick, reactive, ref, type Ref } from 'vue'
import { getRoomMessages, markRoomReadTo, recallRoomMessage, searchRoomMessages } from '@/api/rooms'
import { callCommand, isDesktopShell, recentRoomMessages, roomMessagesBefore } from '@/host/bridge'
import { PageLogger } from '@/host/logger'
import { useStoredFlag } from '@/composables/use-stored'
import { saveScroll } from '@/lib/delayed-flag'
import { subscribeFrames } from '@/store/frame-dispatcher'
import { streamLink } from '@/store/stream-link'
import type { RoomDetailEntry, RoomMessageItem, RoomRecord, StoredMessageRow } from '@/types/room'
import { autoDownloadFiles } from '@/components/attachments/auto-download'
import { store } from '../store-view'
import { createRoomIngestQueue } from './ingest-queue'
import {
  atMeCount,
  canRecallRoomMsg,
  fromStoredRoomRow,
  isOwnMessage,
  isRecalled,
  latestAtMe,
  mergeRoomMessages,
  newestSeq,
  normalizeRoomFiles,
  roomMessageFiles,
  roomPreviewOf,
} from './room-messages'
import { RoomTimings } from './room-timings'
import { createRoomSender } from './room-sender'
import { createTitleFlash, playBeep, shouldSignal } from './title-flash'
import { failureText } from './failure-text'

/** Raised by every open of any controller; a running backfill stops when it moves. */
let backfillGeneration = 0

export const SHOWN_AFTER_OPEN = 12
const SOUND_KEY = 'bv.win.room.sound'

export interface RoomChatControllerOptions {
  room: Ref<RoomRecord | null>
  msgsEl: Ref<HTMLElement | null>
  handleUnauthorized: (err: unknown) => boolean
  showToast: (text: string) => void
  getRoomDetail: () => RoomDetailEntry | null
}

interface FrameLike {
  type?: string
  room_id?: string
  data?: Record<string, unknown>
  message?: RoomMessageItem
  [key: string]: unknown
}



const docHidden = (): boolean => typeof document !== 'undefined' && document.visibilityState === 'hidden'
const nextFrame = (): Promise<void> => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms))

export function createRoomChatController(opts: RoomChatControllerOptions) {
  const { room, msgsEl, handleUnauthorized, showToast } = opts

  const msgStatus = ref('')
  const nearBottom = ref(true)
  const pendingNewBelow = ref(false)
  const roomLoadingOlder = ref(false)
  const roomNoMore = ref(false)
  const roomSearchOpen = ref(false)
  const roomSearchKw = ref('')
  const roomSearchBusy = ref(false)
  const roomSearchHits = ref<RoomMessageItem[]>([])
  const highlightMsgId = ref('')
  const atMeBanner = ref('')
  const atMeCountRef = ref(0)
  const myRoomReadSeq = ref(0)
  const roomSoundOn = useStoredFlag(SOUND_KEY, true)

  let openGeneration = 0
  let lastLoadedRoomId = ''
  const backfilled = new Set<string>()
  const loggedSkips = new Set<string>()
  /** Ids this page saw recalled; a later copy of the same message is handed to the store as recalled too. */
  const recalledIds = new Set<string>()
  let highlightTimer: ReturnType<typeof setTimeout> | null = null
  const titleFlash = createTitleFlash(typeof document !== 'undefined' ? document : null)

  const list = (): RoomMessageItem[] => store.roomMessages
  const setList = (next: RoomMessageItem[]): void => {
    store.roomMessages = next
  }
  const meId = (): string => (store.me?.id ? String(store.me.id) : '')

  function handToStore(roomId: string, messages: readonly RoomMessageItem[]): RoomMessageItem[] {
    return messages.map((m) => {
      if (isRecalled(m)) recalledIds.add(String(m.id))
      return recalledIds.has(String(m.id)) && !isRecalled(m) ? { ...m, status: 2 } : m
    })
  }

  async function ingestNow(roomId: string, messages: readonly RoomMessageItem[]): Promise<void> {
    if (!isDesktopShell() || !messages.length) return
    await callCommand('room.ingest', { roomId, messages: handToStore(roomId, messages) })
  }

  const ingestQueue = createRoomIngestQueue({
    delayMs: RoomTimings.ingestDebounceMs,
    ingest: (roomId, messages) => ingestNow(roomId, messages),
    onError: (err) => console.warn('room ingest failed', err),
  })

  function scheduleRoomIngest(roomId: string, messages: readonly RoomMessageItem[]): void {
    if (!isDesktopShell() || !messages.length) return
    ingestQueue.schedule(roomId, messages)
  }

  function ingestSoon(roomId: string, messages: readonly RoomMessageItem[], warning: string): void {
    if (!isDesktopShell()) return
    ingestNow(roomId, messages).catch((err: unknown) => console.warn(warning, err))
  }

  // ---- scrolling ----

  async function scrollBottom(clearPending = true): Promise<void> {
    await nextTick()
    const el = msgsEl.value
    if (el) el.scrollTop = el.scrollHeight
    await nextFrame()
    if (msgsEl.value) msgsEl.value.scrollTop = msgsEl.value.scrollHeight
    if (clearPending) {
      nearBottom.value = true
      pendingNewBelow.value = false
    }
  }

  async function followBottom(): Promise<void> {
    await nextTick()
    await nextFrame()
    const el = msgsEl.value
    const close = el ? el.scrollHeight - el.scrollTop - el.clientHeight < 120 : false
    if (close || nearBottom.value) {
      if (el) el.scrollTop = el.scrollHeight
      nearBottom.value = true
      pendingNewBelow.value = false
    } else {
      pendingNewBelow.value = true
    }
  }

  function onMsgsScroll(): void {
    const el = msgsEl.value
    if (!el) return
    saveScroll('room-msgs', el)
    nearBottom.value = el.scrollHeight - el.scrollTop - el.clientHeight < 120
    if (nearBottom.value) pendingNewBelow.value = false
    if (el.scrollTop < 48) void loadOlderRoomMessages()
  }

  async function scrollToRoomMsg(id: string): Promise<void> {
    highlightMsgId.value = id
    if (highlightTimer) clearTimeout(highlightTimer)
    highlightTimer = setTimeout(() => {
      highlightMsgId.value = ''
      highlightTimer = null
    }, RoomTimings.highlightMs)
    await nextTick()
    const el = msgsEl.value?.querySelector(`[data-msg-id="${CSS.escape(id)}"]`)
    if (el && 'scrollIntoView' in el) el.scrollIntoView({ block: 'center', behavior: 'smooth' })
  }

  // ---- @-banner and read marks ----

  function recomputeAtMe(): void {
    const n = atMeCount(list(), store.me, myRoomReadSeq.value)
    atMeCountRef.value = n
    atMeBanner.value = n > 0 ? `有人 @ 你 · ${n} 条` : ''
  }

  function jumpToLatestAtMe(): void {
    const m = latestAtMe(list(), store.me)
    atMeBanner.value = ''
    atMeCountRef.value = 0
    if (m) void scrollToRoomMsg(m.id)
  }

  function roomRecords(roomId: string): RoomRecord[] {
    const out = store.rooms.filter((r) => String(r.id) === roomId)
    if (store.activeRoom && String(store.activeRoom.id) === roomId && !out.includes(store.activeRoom)) out.push(store.activeRoom)
    return out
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

  // ---- incoming messages (frames, catch-up) ----

  /**
   * Takes one message from the service into the list: a known id only takes
   * the recall state; a confirmation of an optimistic copy (same client id)
   * replaces it in place; anything else is appended. Answers what happened.
   */
  function absorb(m: RoomMessageItem): 'added' | 'replaced' | 'updated' | 'none' {
    const items = list()
    const known = items.find((x) => x.id === m.id)
    if (known) {
      if (isRecalled(m) && !isRecalled(known)) {
        recalledIds.add(String(m.id))
        Object.assign(known, m, { status: 2 })
        return 'updated'
      }
      return 'none'
    }
    const clientId = m.client_msg_id ? String(m.client_msg_id) : ''
    const local = clientId ? items.findIndex((x) => x._clientId === clientId && x.seq === 0) : -1
    if (local >= 0) {
      sender.confirmLocal(items[local].id, m)
      return 'replaced'
    }
    setList([...items, m])
    return 'added'
  }

  function updateRoomPreview(roomId: string, m: RoomMessageItem): void {
    const preview = roomPreviewOf(m)
    for (const r of roomRecords(roomId)) {
      if (preview !== null) r.last_message_preview = preview
      r.last_message_at = m.created_at
    }
  }

  function signal(m: RoomMessageItem): void {
    if (!shouldSignal(m, meId(), !docHidden())) return
    titleFlash.bump()
    if (roomSoundOn.value) playBeep()
  }

  function logSkip(type: string, hasMessage: boolean): void {
    if (loggedSkips.has(type)) return
    loggedSkips.add(type)
    PageLogger.debug('room', 'frame.skip', { type, hasMessage })
  }

  // eslint-disable-next-line complexity -- to be split into named steps
  function onFrame(roomId: string, frame: FrameLike): void {
    const frameRoom = String(frame.room_id ?? frame.message?.room_id ?? '')
    if (!frameRoom || frameRoom !== roomId) return
    const data = (frame.data && typeof frame.data === 'object' ? frame.data : {}) as Record<string, unknown>
    if (frame.type === 'reply' && !frame.message) {
      logSkip('reply', false)
      const info = data.message_info as Record<string, unknown> | undefined
      const files = normalizeRoomFiles(data.files ?? info?.files)
      if (files.length) void autoDownloadFiles(files)
      if (files.length || data.text || data.done === true) void roomCatchUp(roomId)
      return
    }
    const m = frame.message
    if (!m || !m.id) {
      logSkip(String(frame.type ?? 'unknown'), Boolean(m))
      return
    }
    const what = absorb(m)
    if (what === 'none') return
    if (what === 'updated') {
      ingestSoon(roomId, [m], 'room ingest failed')
      return
    }
    const files = roomMessageFiles(m)
    if (files.length) void autoDownloadFiles(files)
    ingestSoon(roomId, [m], 'room ingest failed')
    updateRoomPreview(roomId, m)
    if (Number(m.sender_type) === 1 && m.sender_agent_id) sender.endAwaitedReply(String(m.sender_agent_id))
    sender.recordDispatchFailures(m)
    recomputeAtMe()
    if (what === 'added') signal(m)
    void followBottom()
    const own = Number(m.sender_type) === 0 && isOwnMessage(m, meId())
    if (!own && !isRecalled(m) && room.value) void markRoomRead(room.value, Number(m.seq) || undefined)
  }

  async function roomCatchUp(roomId: string): Promise<void> {
    if (!room.value || String(room.value.id) !== roomId) return
    const after = newestSeq(list())
    if (!after) return
    try {
      const data = await getRoomMessages(roomId, { after_seq: after, limit: 50 })
      if (!room.value || String(room.value.id) !== roomId) return
      const got = data?.list ?? []
      let added = 0
      for (const m of got) {
        const what = absorb(m)
        if (what === 'added' || what === 'replaced') {
          added += 1
          sender.recordDispatchFailures(m)
        }
      }
      if (added) PageLogger.info('room', 'catchup', { roomId, after, added })
      if (got.length) {
        recomputeAtMe()
        void markRoomRead(room.value, newestSeq(list()))
        void followBottom()
      }
    } catch {
      // ignored
    }
  }

  // ---- live updates of the open room ----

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
    // eslint-disable-next-line no-restricted-syntax -- the store is not typed end to end yet
    const unsubscribe = subscribeFrames((frame) => onFrame(roomId, frame as unknown as FrameLike))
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

  // ---- backfill into the local store ----

  async function roomBackfill(roomId: string): Promise<void> {
    if (!isDesktopShell() || backfilled.has(roomId)) return
    let after = newestSeq(list())
    if (!after) return
    backfilled.add(roomId)
    const gen = backfillGeneration
    // A newer open interrupts the run and unmarks the room.
    const interrupted = (): boolean => {
      if (gen === backfillGeneration) return false
      backfilled.delete(roomId)
      return true
    }
    try {
      for (let round = 0; round < RoomTimings.backfillRounds; round++) {
        if (interrupted()) return
        const data = await getRoomMessages(roomId, { after_seq: after, limit: 100 })
        if (interrupted()) return
        const got = data?.list ?? []
        if (!got.length) return
        await ingestNow(roomId, got)
        if (interrupted()) return
        after = Number(got[got.length - 1].seq) || after
        if (data?.has_more === false) return
        await sleep(RoomTimings.backfillPauseMs)
      }
    } catch (e) {
      console.warn('room backfill failed', e)
    }
  }

  // ---- opening a room ----

  function resetForOpen(next: RoomRecord): void {
    stopRoomStream()
    loggedSkips.clear()
    sender.resetForRoom()
    roomSearchOpen.value = false
    roomSearchKw.value = ''
    roomSearchHits.value = []
    highlightMsgId.value = ''
    roomLoadingOlder.value = false
    roomNoMore.value = false
    atMeBanner.value = ''
    atMeCountRef.value = 0
    const other = String(store.activeRoom?.id ?? '') !== String(next.id) || lastLoadedRoomId !== String(next.id)
    if (other) {
      setList([])
      myRoomReadSeq.value = 0
    }
    msgStatus.value = Number(next.type) === 0 ? '加载消息…' : '加载群消息…'
    nearBottom.value = true
    pendingNewBelow.value = false
  }

  function initialReadSeq(target: RoomRecord): number {
    const detail = opts.getRoomDetail()
    const mine = detail?.members.find((m) => String(m.account_id ?? '') === meId())
    const seq = Number(mine?.last_read_seq) || Number(target.last_read_seq) || 0
    return seq
  }

  async function openRoom(target: RoomRecord | null): Promise<void> {
    if (!target) return
    const gen = ++openGeneration
    backfillGeneration += 1
    const started = Date.now()
    const roomId = String(target.id)
    resetForOpen(target)

    let localShown = false
    try {
      const rows = (await recentRoomMessages(roomId, 30)) as StoredMessageRow[] | null
      if (gen !== openGeneration) return
      const items = (Array.isArray(rows) ? rows : []).map(fromStoredRoomRow)
      if (items.length && items.some((m) => m.sender_account_id)) {
        items.sort((a, b) => a.seq - b.seq)
        setList(items.slice(-SHOWN_AFTER_OPEN))
        msgStatus.value = ''
        localShown = true
        void scrollBottom()
      }
    } catch {
      // the service page decides
    }

    try {
      const data = await getRoomMessages(roomId, { limit: 30 })
      if (gen !== openGeneration) return
      const got = data?.list ?? []
      const merged = mergeRoomMessages(list(), got)
      setList(merged.slice(-SHOWN_AFTER_OPEN))
      lastLoadedRoomId = roomId
      scheduleRoomIngest(roomId, got)
      // Only when nothing was cut off: the cut messages must stay reachable by paging.
      if (data?.has_more === false && merged.length <= SHOWN_AFTER_OPEN) roomNoMore.value = true
      for (const m of got) sender.recordDispatchFailures(m)
      msgStatus.value = list().length ? '' : '还没有消息，说点什么吧'
      PageLogger.info('room', 'open', { roomId, ms: Date.now() - started, count: list().length, local: localShown })
      void scrollBottom()
      myRoomReadSeq.value = initialReadSeq(target)
      recomputeAtMe()
      void markRoomRead(target, newestSeq(list()))
      startRoomStream(roomId)
      void roomBackfill(roomId)
    } catch (e) {
      if (gen !== openGeneration) return
      if (localShown) {
        msgStatus.value = ''
        startRoomStream(roomId)
        handleUnauthorized(e)
      } else {
        setList([])
        if (!handleUnauthorized(e)) msgStatus.value = failureText(e, '加载消息失败')
      }
    }
  }

  // ---- older messages ----

  async function restoreAfterPrepend(oldHeight: number, oldTop: number): Promise<void> {
    await nextTick()
    const el = msgsEl.value
    if (el) el.scrollTop = oldTop + (el.scrollHeight - oldHeight)
  }

  async function loadOlderRoomMessages(): Promise<void> {
    const target = room.value
    if (!target || roomLoadingOlder.value || roomNoMore.value) return
    const oldest = Number(list()[0]?.seq) || 0
    if (!oldest) {
      roomNoMore.value = true
      return
    }
    const roomId = String(target.id)
    roomLoadingOlder.value = true
    const el = msgsEl.value
    const oldHeight = el?.scrollHeight ?? 0
    const oldTop = el?.scrollTop ?? 0
    try {
      const rows = (await roomMessagesBefore(roomId, oldest, 20)) as StoredMessageRow[] | null
      const stored = (Array.isArray(rows) ? rows : []).map(fromStoredRoomRow)
      if (stored.length) {
        setList(mergeRoomMessages(stored, list()))
        for (const m of stored) sender.recordDispatchFailures(m)
        await restoreAfterPrepend(oldHeight, oldTop)
        return
      }
      const data = await getRoomMessages(roomId, { before_seq: oldest, limit: 20 })
      const got = data?.list ?? []
      if (!got.length || data?.has_more === false) roomNoMore.value = true
      if (got.length) {
        ingestSoon(roomId, got, 'room ingest (older) failed')
        const shown = new Set(list().map((m) => m.id))
        const fresh = got.filter((m) => !shown.has(m.id))
        setList(mergeRoomMessages(fresh, list()))
        for (const m of fresh) sender.recordDispatchFailures(m)
        await restoreAfterPrepend(oldHeight, oldTop)
      }
    } catch (e) {
      handleUnauthorized(e)
    } finally {
      roomLoadingOlder.value = false
    }
  }

  // ---- search ----

  async function runRoomSearch(): Promise<void> {
    const target = room.value
    const kw = roomSearchKw.value.trim()
    if (!target || roomSearchBusy.value || !kw) return
    roomSearchBusy.value = true
    try {
      const data = await searchRoomMessages(String(target.id), kw)
      roomSearchHits.value = data?.list ?? []
      if (!roomSearchHits.value.length) showToast('无匹配消息')
    } catch (e) {
      if (!handleUnauthorized(e)) showToast(failureText(e, '搜索失败'))
    } finally {
      roomSearchBusy.value = false
    }
  }

  async function onSearchHitClick(hit: RoomMessageItem): Promise<void> {
    const shown = (): boolean => list().some((m) => m.id === hit.id)
    for (let i = 0; i < 8 && !shown() && !roomNoMore.value; i++) await loadOlderRoomMessages()
    if (!shown()) setList([hit, ...list()])
    roomSearchOpen.value = false
    roomSearchKw.value = ''
    roomSearchHits.value = []
    await scrollToRoomMsg(hit.id)
  }

  // ---- recall ----

  async function doRecallRoomMsg(m: RoomMessageItem): Promise<void> {
    const target = room.value
    if (!target || !canRecallRoomMsg(m, meId(), Date.now())) return
    try {
      const answer = await recallRoomMessage(String(target.id), m.id)
      const shown = list().find((x) => x.id === m.id)
      recalledIds.add(String(m.id))
      if (shown) {
        Object.assign(shown, answer && typeof answer === 'object' ? answer : {}, { status: 2 })
        ingestSoon(String(target.id), [shown], 'room ingest failed')
      }
      showToast('已撤回')
    } catch (e) {
      if (!handleUnauthorized(e)) showToast(failureText(e, '撤回失败'))
    }
  }

  // ---- small actions ----

  function clearLocalView(): void {
    setList([])
    msgStatus.value = '本地视图已清空，切换会话或点刷新可恢复'
  }

  async function refreshMessages(): Promise<void> {
    await openRoom(room.value)
  }

  function toggleRoomSound(): void {
    roomSoundOn.value = !roomSoundOn.value
    showToast(roomSoundOn.value ? '提示音已开启' : '提示音已关闭')
  }

  function stopTitleFlash(): void {
    titleFlash.stop()
  }

  const sender = createRoomSender({
    room,
    list,
    setList,
    meId,
    getRoomDetail: opts.getRoomDetail,
    handleUnauthorized,
    showToast,
    scrollBottom: () => scrollBottom(),
    clearStatus: () => {
      msgStatus.value = ''
    },
    handToStore: (roomId, messages) => ingestSoon(roomId, messages, 'room ingest (send) failed'),
    markRoomRead: (target, seq) => markRoomRead(target, seq),
  })

  function teardown(): void {
    stopRoomStream()
    sender.teardown()
    if (highlightTimer) clearTimeout(highlightTimer)
    highlightTimer = null
    titleFlash.stop()
    ingestQueue.cancelAll()
  }

  const showJumpBtn = computed(() => !nearBottom.value)
  const jumpBtnLabel = computed(() => (pendingNewBelow.value ? '↓ 新消息' : '↓ 回到底部'))

  return reactive({
    msgStatus,
    nearBottom,
    pendingNewBelow,
    roomLoadingOlder,
    roomNoMore,
    roomSearchOpen,
    roomSearchKw,
    roomSearchBusy,
    roomSearchHits,
    highlightMsgId,
    atMeBanner,
    atMeCount: atMeCountRef,
    myRoomReadSeq,
    roomSoundOn,
    showJumpBtn,
    jumpBtnLabel,
    openRoom,
    teardown,
    onMsgsScroll,
    scrollBottom,
    scrollToRoomMsg,
    loadOlderRoomMessages,
    runRoomSearch,
    onSearchHitClick,
    doRecallRoomMsg,
    canRecallRoomMsg: (m: RoomMessageItem) => canRecallRoomMsg(m, meId(), Date.now()),
    markRoomRead,
    clearLocalView,
    refreshMessages,
    toggleRoomSound,
    jumpToLatestAtMe,
    stopTitleFlash,
    stopRoomStream,
    onFrame,
    // Kept raw: its refs are read as refs by the pane.
    sender: markRaw(sender),
  })
}

export type RoomChatController = ReturnType<typeof createRoomChatController>
