// The download map of one bubble or file row: URL → host task, kept current
// by the `dl_progress` and `dl_done` events from the moment the component is
// created until it goes away, and read from the host once listening has
// begun and again after every finished download. Components created together
// share one read of the list.
import { onBeforeUnmount, reactive, shallowRef, triggerRef } from 'vue'
import { isDesktopShell, listDownloads, listenHostEvents, startDownload, toFileUrl } from '@/host/bridge'
import { applyDone, applyProgress, startedTask, tasksByUrl, type DlTask, type Progress } from './attachment-model'

let next: Promise<DlTask[] | null> | null = null

/**
 * A host read of the list that is sent after this call (null when it failed).
 * Callers in the same turn share it; a caller after it went out gets the next
 * one, so an answer never predates the event that asked for it.
 */
function readDownloads(): Promise<DlTask[] | null> {
  if (!next) {
    next = Promise.resolve().then(() => {
      next = null
      return (listDownloads() as Promise<DlTask[]>).then((list) => (Array.isArray(list) ? list : null)).catch(() => null)
    })
  }
  return next
}

export function useDownloads(options: { noteLocalUrls?: boolean } = {}) {
  const tasks = shallowRef(new Map<string, DlTask>())
  const progress = shallowRef(new Map<string, Progress>())
  /** Local path → a URL the page can load it from. */
  const localUrls = reactive(new Map<string, string>())
  let removeListeners: (() => void) | null = null
  let gone = false

  function noteLocal(path: string | null | undefined): void {
    if (options.noteLocalUrls && path && !localUrls.has(path)) localUrls.set(path, toFileUrl(path) as string)
  }

  // Reads are numbered as they are asked for. Only the answer to the latest
  // is shown: an earlier one may predate an event already applied, and
  // answers may come back out of order.
  let asked = 0

  async function refresh(): Promise<void> {
    const mine = ++asked
    const list = await readDownloads()
    if (gone || list === null || mine !== asked) return // a failed read leaves the map as it was
    tasks.value = tasksByUrl(list)
    for (const t of list) if (t.state === 2) noteLocal(t.local_path)
  }

  async function start(): Promise<void> {
    if (!isDesktopShell()) return
    // Listening begins before the first read goes out: a download that ends
    // while the list is read is still heard of, and its read follows.
    const listening = listenHostEvents({
      onDlProgress: (p: { id: string; done: number; total: number }) => {
        if (!p || typeof p.id !== 'string') return
        applyProgress(tasks.value, progress.value, p)
        triggerRef(tasks)
        triggerRef(progress)
      },
      onDlDone: (d: { id: string; path: string }) => {
        if (!d || typeof d.id !== 'string') return
        noteLocal(d.path)
        applyDone(tasks.value, d)
        triggerRef(tasks)
        void refresh()
      },
    })
    void refresh()
    const remove = await listening
    if (gone) remove()
    else removeListeners = remove
  }

  /** Starts a download the user asked for; shows it as downloading at once. */
  async function requestDownload(a: { url: string; name: string; size: number | null; is_image: boolean }, cap: number): Promise<boolean> {
    const id = (await startDownload(a.url, a.name, a.size, cap)) as string
    if (!id) return false
    tasks.value.set(a.url, startedTask(id, a))
    triggerRef(tasks)
    return true
  }

  onBeforeUnmount(() => {
    gone = true
    removeListeners?.()
  })

  void start()
  return { tasks, progress, localUrls, refresh, requestDownload }
}
