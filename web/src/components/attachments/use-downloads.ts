// The download map of one bubble or file row: URL → host task, read from the
// host once when the component is created and then kept current by the
// `dl_progress` and `dl_done` events until it goes away. Components created
// together share one read of the list.
import { onBeforeUnmount, reactive, shallowRef, triggerRef } from 'vue'
import { isDesktopShell, listDownloads, listenHostEvents, startDownload, toFileUrl } from '@/host/bridge'
import { applyDone, applyProgress, startedTask, tasksByUrl, type DlTask, type Progress } from './attachment-model'

let inFlight: Promise<DlTask[] | null> | null = null

/** One host read shared by every caller that asks while it runs; null when it failed. */
function readDownloads(): Promise<DlTask[] | null> {
  if (!inFlight) {
    inFlight = (listDownloads() as Promise<DlTask[]>)
      .then((list) => (Array.isArray(list) ? list : null))
      .catch(() => null)
      .finally(() => {
        inFlight = null
      })
  }
  return inFlight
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

  async function refresh(): Promise<void> {
    const list = await readDownloads()
    if (gone || list === null) return // a failed read leaves the map as it was
    tasks.value = tasksByUrl(list)
    for (const t of list) if (t.state === 2) noteLocal(t.local_path)
  }

  async function start(): Promise<void> {
    if (!isDesktopShell()) return
    await refresh()
    if (gone) return
    const remove = await listenHostEvents({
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
