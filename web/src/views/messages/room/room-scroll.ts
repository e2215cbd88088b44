// Scroll following of a room's message list.
//
// Contract: `nearBottom` holds while the list is within 120 px of its end
// (true at start); `pendingNewBelow` marks content that arrived while the
// reader was away. `followBottom` scrolls down only for a reader near the
// end; `scrollBottom` always does, twice, one animation frame apart, so late
// layout is caught, unless the reader scrolled up in between (they keep their
// place). `scrollToRoomMsg` highlights a row for a moment.
import { computed, nextTick, ref, type Ref } from 'vue'
import { saveScroll } from '@/composables/scroll-memory'
import { RoomTimings } from './room-timings'

export const NEAR_BOTTOM_PX = 120
export const OLDER_TRIGGER_PX = 48

const nextFrame = (): Promise<void> => new Promise((resolve) => requestAnimationFrame(() => resolve()))

export function useRoomScroll(msgsEl: Ref<HTMLElement | null>, onNearTop: () => void) {
  const nearBottom = ref(true)
  const pendingNewBelow = ref(false)
  const highlightMsgId = ref('')
  let highlightTimer: ReturnType<typeof setTimeout> | null = null

  const distance = (el: HTMLElement): number => el.scrollHeight - el.scrollTop - el.clientHeight

  function atBottom(): void {
    nearBottom.value = true
    pendingNewBelow.value = false
  }

  async function scrollBottom(clearPending = true): Promise<void> {
    await nextTick()
    const el = msgsEl.value
    if (el) el.scrollTop = el.scrollHeight
    const from = el?.scrollTop ?? 0
    await nextFrame()
    const now = msgsEl.value
    // A reader who scrolled up in between keeps the place they scrolled to.
    if (now && now === el && now.scrollTop + 2 < from) return
    if (now) now.scrollTop = now.scrollHeight
    if (clearPending) atBottom()
  }

  async function followBottom(): Promise<void> {
    await nextTick()
    await nextFrame()
    const el = msgsEl.value
    const close = el ? distance(el) < NEAR_BOTTOM_PX : false
    if (!close && !nearBottom.value) {
      pendingNewBelow.value = true
      return
    }
    if (el) el.scrollTop = el.scrollHeight
    atBottom()
  }

  function onMsgsScroll(): void {
    const el = msgsEl.value
    if (!el) return
    saveScroll('room-msgs', el)
    nearBottom.value = distance(el) < NEAR_BOTTOM_PX
    if (nearBottom.value) pendingNewBelow.value = false
    if (el.scrollTop < OLDER_TRIGGER_PX) onNearTop()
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

  /** The position before an older page was put in front, to keep the content in place. */
  function anchorTop(): () => Promise<void> {
    const el = msgsEl.value
    const oldHeight = el?.scrollHeight ?? 0
    const oldTop = el?.scrollTop ?? 0
    return async () => {
      await nextTick()
      const now = msgsEl.value
      if (now) now.scrollTop = oldTop + (now.scrollHeight - oldHeight)
    }
  }

  function resetScroll(): void {
    highlightMsgId.value = ''
    atBottom()
  }

  function disposeScroll(): void {
    if (highlightTimer) clearTimeout(highlightTimer)
    highlightTimer = null
  }

  const showJumpBtn = computed(() => !nearBottom.value)
  const jumpBtnLabel = computed(() => (pendingNewBelow.value ? '↓ 新消息' : '↓ 回到底部'))

  return {
    nearBottom,
    pendingNewBelow,
    highlightMsgId,
    showJumpBtn,
    jumpBtnLabel,
    scrollBottom,
    followBottom,
    onMsgsScroll,
    scrollToRoomMsg,
    anchorTop,
    resetScroll,
    disposeScroll,
  }
}
