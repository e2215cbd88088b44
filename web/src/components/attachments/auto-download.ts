// Automatic downloads of attachments that arrive live, within the user's
// automatic-download limit. The live-reply controller and the room chat call
// `autoDownloadFiles` with the files of a frame. The host separately queues
// the attachments of every message the page stores, so this limit governs
// only the downloads the page asks for itself.
import { isDesktopShell, listDownloads, startDownload } from '@/host/bridge'
import { autoDownloadMaxBytes } from '@/composables/download-settings'

/** Every URL requested here during this page's life: each is asked for at most once. */
const requestedUrls = new Set<string>()

/** Forgets the requested URLs (a fresh page load; used by tests). */
export function resetAutoDownloads(): void {
  requestedUrls.clear()
}

export async function autoDownloadFiles(files: ReadonlyArray<Record<string, unknown>>): Promise<void> {
  if (!isDesktopShell() || !Array.isArray(files) || files.length === 0) return
  const cap = autoDownloadMaxBytes()
  if (!(cap > 0)) return
  let listed: Array<{ url?: unknown }>
  try {
    listed = (await listDownloads()) as Array<{ url?: unknown }>
  } catch {
    listed = []
  }
  const known = new Set<string>(requestedUrls)
  for (const t of listed) if (t && typeof t.url === 'string') known.add(t.url)
  for (const f of files) {
    const url = typeof f.url === 'string' ? f.url.trim() : ''
    if (!url || known.has(url)) continue
    const size = f.size === undefined || f.size === null ? undefined : Number(f.size)
    if (size !== undefined && Number.isFinite(size) && size > cap) continue
    requestedUrls.add(url)
    known.add(url)
    try {
      const sizeArg = size !== undefined && Number.isFinite(size) ? size : null
      await startDownload(url, typeof f.name === 'string' ? f.name : null, sizeArg, cap)
    } catch {
      requestedUrls.delete(url)
    }
  }
}
