// Searching the open room's messages and jumping to a hit.
//
// Contract: one search at a time (`roomSearchBusy`); an empty answer toasts
// "无匹配消息". A hit not shown yet is paged in (at most 8 older pages while
// more exist), else put at the start of the list, then highlighted.
import { ref } from 'vue'
import { searchRoomMessages } from '@/api/rooms'
import type { RoomMessageItem, RoomRecord } from '@/types/room'
import { failureText } from './failure-text'

export const HIT_PAGES = 8

export interface RoomSearchOptions {
  room: () => RoomRecord | null
  list: () => RoomMessageItem[]
  setList: (next: RoomMessageItem[]) => void
  noMore: () => boolean
  loadOlder: () => Promise<void>
  scrollTo: (id: string) => Promise<void>
  handleUnauthorized: (err: unknown) => boolean
  showToast: (text: string) => void
}

export function useRoomSearch(opts: RoomSearchOptions) {
  const roomSearchOpen = ref(false)
  const roomSearchKw = ref('')
  const roomSearchBusy = ref(false)
  const roomSearchHits = ref<RoomMessageItem[]>([])

  function closeSearch(): void {
    roomSearchOpen.value = false
    roomSearchKw.value = ''
    roomSearchHits.value = []
  }

  async function runRoomSearch(): Promise<void> {
    const target = opts.room()
    const kw = roomSearchKw.value.trim()
    if (!target || roomSearchBusy.value || !kw) return
    roomSearchBusy.value = true
    try {
      const data = await searchRoomMessages(String(target.id), kw)
      roomSearchHits.value = data?.list ?? []
      if (!roomSearchHits.value.length) opts.showToast('无匹配消息')
    } catch (e) {
      if (!opts.handleUnauthorized(e)) opts.showToast(failureText(e, '搜索失败'))
    } finally {
      roomSearchBusy.value = false
    }
  }

  async function onSearchHitClick(hit: RoomMessageItem): Promise<void> {
    const shown = (): boolean => opts.list().some((m) => m.id === hit.id)
    for (let i = 0; i < HIT_PAGES && !shown() && !opts.noMore(); i++) await opts.loadOlder()
    if (!shown()) opts.setList([hit, ...opts.list()])
    closeSearch()
    await opts.scrollTo(hit.id)
  }

  return { roomSearchOpen, roomSearchKw, roomSearchBusy, roomSearchHits, runRoomSearch, onSearchHitClick, closeSearch }
}
