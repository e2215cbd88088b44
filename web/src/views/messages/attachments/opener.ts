// Opening attachments through the shell's opener: web addresses in the
// default browser (http and https only; outside the shell, or when the
// opener fails, a new window without opener or referrer), downloaded files
// with their default program, and showing a file in its folder.
import { isDesktopShell } from '../../../host/bridge'

interface ShellOpener {
  openUrl(url: string): Promise<unknown>
  openPath(path: string): Promise<unknown>
  revealItemInDir(path: string): Promise<unknown>
}

function shellOpener(): ShellOpener | null {
  if (!isDesktopShell()) return null
  const w = window as unknown as { __BRIVANE__?: { opener?: ShellOpener } }
  return w.__BRIVANE__?.opener ?? null
}

export function isWebUrl(url: string): boolean {
  return /^https?:\/\//i.test(url.trim())
}

function openInNewWindow(url: string): void {
  try {
    window.open(url, '_blank', 'noopener,noreferrer')
  } catch {
    // nothing else to try
  }
}

/** Opens an http(s) address; anything else is ignored. */
export async function openExternalUrl(url: string, opts: { newWindowOnly?: boolean } = {}): Promise<void> {
  const u = url.trim()
  if (!isWebUrl(u)) return
  const opener = opts.newWindowOnly ? null : shellOpener()
  if (opener) {
    try {
      await opener.openUrl(u)
      return
    } catch {
      // fall back to a window of the page
    }
  }
  openInNewWindow(u)
}

/** Opens a local file with its default program; false when that failed. */
export async function openLocalPath(path: string): Promise<boolean> {
  const opener = shellOpener()
  if (!opener || !path) return false
  try {
    await opener.openPath(path)
    return true
  } catch {
    return false
  }
}

/** Shows a local file in its folder; false when that failed. */
export async function revealLocalPath(path: string): Promise<boolean> {
  const opener = shellOpener()
  if (!opener || !path) return false
  try {
    await opener.revealItemInDir(path)
    return true
  } catch {
    return false
  }
}
