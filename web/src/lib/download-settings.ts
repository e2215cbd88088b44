// The page's download setting: the size limit for attachments downloaded
// without being asked, kept in local storage under "bv.settings.v1" as
// {"autoDownloadMaxMB": n}. 0 turns automatic download off.
import { reactive } from 'vue'

export const DOWNLOAD_SETTINGS_KEY = 'bv.settings.v1'
export const DEFAULT_AUTO_DOWNLOAD_MB = 20
export const MAX_AUTO_DOWNLOAD_MB = 2048

export interface DownloadSettings {
  autoDownloadMaxMB: number
}

/** Whole megabytes in 0..2048; anything unreadable gives the default. */
export function normalizeAutoDownloadMB(value: unknown): number {
  const n = Math.floor(Number(value))
  if (!Number.isFinite(n)) return DEFAULT_AUTO_DOWNLOAD_MB
  return Math.min(MAX_AUTO_DOWNLOAD_MB, Math.max(0, n))
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function readStored(): number {
  try {
    const raw = storage()?.getItem(DOWNLOAD_SETTINGS_KEY)
    if (raw === null || raw === undefined) return DEFAULT_AUTO_DOWNLOAD_MB
    const parsed: unknown = JSON.parse(raw)
    const v = typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>).autoDownloadMaxMB : undefined
    return v === undefined || v === null ? DEFAULT_AUTO_DOWNLOAD_MB : normalizeAutoDownloadMB(v)
  } catch {
    return DEFAULT_AUTO_DOWNLOAD_MB
  }
}

/** Read once when the page code loads; written through on every change. */
export const downloadSettings: DownloadSettings = reactive({ autoDownloadMaxMB: readStored() })

/** Reads the stored value again (a fresh page load; used by tests). */
export function reloadDownloadSettings(): void {
  downloadSettings.autoDownloadMaxMB = readStored()
}

/** Normalises, keeps and stores the limit (a storage failure only costs persistence); returns it. */
export function setAutoDownloadMaxMB(value: unknown): number {
  const v = normalizeAutoDownloadMB(value)
  downloadSettings.autoDownloadMaxMB = v
  try {
    storage()?.setItem(DOWNLOAD_SETTINGS_KEY, JSON.stringify({ ...downloadSettings }))
  } catch {
    // The setting then holds for this page load only.
  }
  return v
}

export function autoDownloadMaxBytes(): number {
  const mb = downloadSettings.autoDownloadMaxMB
  return mb > 0 ? mb * 1048576 : 0
}
