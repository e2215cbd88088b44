// The page's download setting: the size limit for attachments downloaded
// without being asked, kept in local storage under "bv.settings.v1" as
// {"autoDownloadMaxMB": n}. 0 turns automatic download off.
import { reactive } from 'vue'
import { reloadStored, useStoredValue } from '@/composables/use-stored'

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

/** The stored text to the setting; anything unreadable gives the default. */
function parseSettings(raw: string | null): DownloadSettings {
  try {
    const parsed: unknown = JSON.parse(raw ?? 'null')
    const v = typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>).autoDownloadMaxMB : undefined
    return { autoDownloadMaxMB: v === undefined || v === null ? DEFAULT_AUTO_DOWNLOAD_MB : normalizeAutoDownloadMB(v) }
  } catch {
    return { autoDownloadMaxMB: DEFAULT_AUTO_DOWNLOAD_MB }
  }
}

const stored = useStoredValue<DownloadSettings>(DOWNLOAD_SETTINGS_KEY, { autoDownloadMaxMB: DEFAULT_AUTO_DOWNLOAD_MB }, parseSettings, (v) =>
  JSON.stringify({ autoDownloadMaxMB: v.autoDownloadMaxMB }),
)

/** Read once when the page code loads; written through on every change (setAutoDownloadMaxMB). */
export const downloadSettings: Readonly<DownloadSettings> = reactive({
  get autoDownloadMaxMB(): number {
    return stored.value.autoDownloadMaxMB
  },
})

/** Reads the stored value again (a fresh page load; used by tests). */
export function reloadDownloadSettings(): void {
  reloadStored(DOWNLOAD_SETTINGS_KEY)
}

/** Normalises, keeps and stores the limit (a storage failure only costs persistence); returns it. */
export function setAutoDownloadMaxMB(value: unknown): number {
  const v = normalizeAutoDownloadMB(value)
  stored.value = { autoDownloadMaxMB: v }
  return v
}

export function autoDownloadMaxBytes(): number {
  const mb = downloadSettings.autoDownloadMaxMB
  return mb > 0 ? mb * 1048576 : 0
}
