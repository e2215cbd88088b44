// useScrollFollow: the scroll following of a conversation's message list.
// The list follows new content while the reader is at the bottom (or was put
// there) and offers "↓ 新消息" (`newContent`) when they scrolled away; an
// older page prepended at the top keeps the visible content in place; media
// that loads or a size change keeps a list at the bottom there; the place is
// kept under "focus-msgs" while the messages tab is hidden.
import { computed, nextTick, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch, type ComputedRef, type Ref } from 'vue'
import { restoreScroll, saveScroll } from '@/composables/scroll-memory'
import type { ConvMessage } from '@/types/conversation'

const NEAR_PX = 120
const FOLLOW_PX = 160
export const OLDER_TRIGGER_PX = 48

export interface ScrollFollowParts {
  shown: ComputedRef<ConvMessage[]>
  typing: () => string
  loadingOlder: () => boolean
}

export function useScrollFollow(scrollEl: Ref<HTMLElement | null>, parts: ScrollFollowParts) {
  const shown = parts.shown
  const near = ref(true)
  const stuck = ref(true)
  const newContent = ref(false)

  function distance(): number {
    const el = scrollEl.value
    if (!el) return 0
    return el.scrollHeight - el.scrollTop - el.clientHeight
  }

  function nearBottom(): boolean {
    return distance() <= NEAR_PX
  }

  // Where the list last put itself at the bottom; a position above it means
  // the reader scrolled up, even before the scroll event has been handled.
  let autoTop = 0

  function toBottomNow(): void {
    const el = scrollEl.value
    if (!el) return
    el.scrollTop = el.scrollHeight
    autoTop = el.scrollTop
    near.value = true
    stuck.value = true
    newContent.value = false
  }

  /**
   * Scrolls to the end after the update, in this animation frame and the next;
   * a reader who scrolls up in between keeps the place they scrolled to.
   */
  function scrollBottom(force = true): void {
    if (!force && !near.value && !stuck.value) return
    void nextTick(() => {
      const from = scrollEl.value?.scrollTop ?? 0
      const step = (): boolean => {
        const el = scrollEl.value
        if (!el || el.scrollTop + 2 < from) return false
        toBottomNow()
        return true
      }
      requestAnimationFrame(() => {
        if (step()) requestAnimationFrame(step)
      })
    })
  }

  // An older page keeps the visible content where it is.
  let anchor: { height: number; top: number } | null = null
  watch(
    () => parts.loadingOlder(),
    (loading) => {
      const el = scrollEl.value
      if (!el) return
      if (loading) {
        anchor = { height: el.scrollHeight, top: el.scrollTop }
        return
      }
      const a = anchor
      anchor = null
      if (!a) return
      void nextTick(() => {
        el.scrollTop = a.top + (el.scrollHeight - a.height)
      })
    },
  )

  watch(
    () => shown.value.length,
    (n, old) => {
      if (n > 0 && !old) {
        near.value = true
        stuck.value = true
        scrollBottom(true)
      }
    },
  )

  const signature = computed(() => `${shown.value.length}:${shown.value.map((m) => String(m.message_content ?? '').length).join(',')}`)
  watch(signature, () => {
    if (anchor) return
    const d = distance()
    if (d > FOLLOW_PX && (scrollEl.value?.scrollTop ?? 0) + 2 < autoTop) {
      near.value = false
      stuck.value = false
    }
    if (d <= FOLLOW_PX || near.value || stuck.value) scrollBottom(true)
    else newContent.value = true
  })

  watch(
    () => parts.typing(),
    (t) => {
      if (t && (near.value || stuck.value)) scrollBottom(true)
    },
  )

  const ids = computed(() => shown.value.map((m) => String(m.message_id ?? m.id ?? '')))
  watch(ids, (now, before) => {
    const old = new Set(before ?? [])
    const overlap = now.filter((id) => old.has(id)).length
    if (!before?.length || !now.length || overlap < Math.min(3, now.length)) {
      near.value = true
      stuck.value = true
      newContent.value = false
      scrollBottom(true)
    }
    void nextTick(() => (near.value = nearBottom() || near.value))
  })

  let lateTimer: ReturnType<typeof setTimeout> | null = null
  let resizeObserver: ResizeObserver | null = null
  function onMediaLoad(e: Event): void {
    const t = e.target
    if ((t instanceof HTMLImageElement || t instanceof HTMLVideoElement) && (near.value || stuck.value)) scrollBottom(true)
  }

  onMounted(() => {
    near.value = true
    stuck.value = true
    scrollBottom(true)
    lateTimer = setTimeout(() => scrollBottom(true), 80)
    const el = scrollEl.value
    if (!el) return
    el.addEventListener('load', onMediaLoad, true)
    el.addEventListener('loadedmetadata', onMediaLoad, true)
    if (typeof ResizeObserver !== 'undefined') {
      resizeObserver = new ResizeObserver(() => {
        if (near.value || stuck.value) scrollBottom(true)
      })
      resizeObserver.observe(el)
      for (const child of Array.from(el.children)) resizeObserver.observe(child)
    }
  })

  // The messages tab is kept alive: its position comes back with it.
  onDeactivated(() => {
    if (scrollEl.value) saveScroll('focus-msgs', scrollEl.value)
  })
  onActivated(() => {
    void nextTick(() => {
      if (scrollEl.value) restoreScroll('focus-msgs', scrollEl.value, { stickBottom: true })
    })
  })

  onBeforeUnmount(() => {
    if (lateTimer) clearTimeout(lateTimer)
    resizeObserver?.disconnect()
    scrollEl.value?.removeEventListener('load', onMediaLoad, true)
    scrollEl.value?.removeEventListener('loadedmetadata', onMediaLoad, true)
  })

  /** The reader scrolled: the place is kept and the following follows the reader. */
  function onScrolled(el: HTMLElement): void {
    saveScroll('focus-msgs', el)
    near.value = nearBottom()
    // The event of the list's own scroll to the bottom may come after the rows
    // grew (late layout of a long first page): only a reader who scrolled up
    // from where the list put itself stops the following.
    if (near.value) stuck.value = true
    else if (el.scrollTop + 2 < autoTop) stuck.value = false
    if (near.value) newContent.value = false
  }

  return { near, newContent, nearBottom, scrollBottom, onScrolled }
}
