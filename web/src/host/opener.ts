// Opening outside the page: web addresses in the user's browser, local files
// with their default program, and a file shown in its folder. Views use these
// wrappers and never window.open or the shell's opener directly.
import { isDesktopShell, openerOps } from '@/host/bridge'

/** The address as an absolute http or https URL, or null for anything else. */
export function webUrl(url: unknown): string | null {
  if (typeof url !== 'string' || !url.trim()) return null
  try {
    const parsed = new URL(url.trim())
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null
  } catch {
    return null
  }
}

/**
 * Opens an http or https address; any other scheme is refused (false). Inside
 * the shell the opener hands it to the browser; outside, or when the opener
 * fails, a new window without opener or referrer. True when one of them took it.
 */
export async function openUrl(url: unknown): Promise<boolean> {
  const href = webUrl(url)
  if (!href) return false
  if (isDesktopShell()) {
    try {
      await openerOps.openUrl(href)
      return true
    } catch {
      // fall back to a window of the page
    }
  }
  try {
    // With "noopener" the call answers null even when the window opened.
    window.open(href, '_blank', 'noopener,noreferrer')
    return true
  } catch {
    return false
  }
}

/** Opens a local file (under the application data folder) with its default program. Shell only. */
export async function openPath(path: unknown): Promise<boolean> {
  if (typeof path !== 'string' || !path || !isDesktopShell()) return false
  try {
    await openerOps.openPath(path)
    return true
  } catch {
    return false
  }
}

/** Shows a local file selected in its folder. Shell only. */
export async function revealInFolder(path: unknown): Promise<boolean> {
  if (typeof path !== 'string' || !path || !isDesktopShell()) return false
  try {
    await openerOps.revealItemInDir(path)
    return true
  } catch {
    return false
  }
}
