// Recovery of the sidebar's lists after an outage: every list whose last
// load failed is loaded again when the live stream connects or the browser
// reports it is back online, the moments the resend queues flush too. A
// window that stays visible through an outage so fills again by itself;
// a list that loaded, or is loading, is left alone.
import { useFlushTriggers } from '@/composables/chat/resend-queue'
import type { ListLoad, SidebarList } from '@/types/store'

const LISTS: readonly SidebarList[] = ['agents', 'rooms']

/** The lists to load again: failed and not loading now. */
export function failedLists(loads: Readonly<Record<SidebarList, ListLoad>>): SidebarList[] {
  return LISTS.filter((l) => loads[l].failed && !loads[l].loading)
}

/**
 * Calls `reload[list]` for each failed list on the triggers; answers the
 * stop function (a component's scope also stops it).
 */
export function useListRecovery(
  loads: () => Readonly<Record<SidebarList, ListLoad>>,
  reload: Readonly<Record<SidebarList, () => unknown>>,
  streamStatus: () => string | undefined,
): () => void {
  return useFlushTriggers(() => {
    for (const list of failedLists(loads())) void reload[list]()
  }, streamStatus)
}
