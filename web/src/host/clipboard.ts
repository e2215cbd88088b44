// copyText: the shell's clipboard, then the browser's, then the copy command.
import { hostWriteText, isDesktopShell } from '@/host/bridge'

export async function copyText(text: unknown): Promise<boolean> {
  if (!text) return false
  const value = String(text)
  if (isDesktopShell()) {
    try {
      await hostWriteText(value)
      return true
    } catch {
      // fall through
    }
  }
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(value)
      return true
    }
  } catch {
    // fall through
  }
  try {
    const area = document.createElement('textarea')
    area.value = value
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.top = '-9999px'
    area.style.left = '-9999px'
    area.style.opacity = '0'
    document.body.appendChild(area)
    area.select()
    let ok = false
    try {
      ok = Boolean(document.execCommand('copy'))
    } finally {
      area.remove()
    }
    return ok
  } catch {
    return false
  }
}
