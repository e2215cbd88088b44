// The download and storage card of the profile page: the automatic-download
// limit with its switch, the storage figures and the two ways of clearing.
import { computed, reactive, toRefs } from 'vue'
import { clearStorage, getStorageUsage, isDesktopShell } from '@/host/bridge'
import type { StorageUsage } from '@/types/host'
import { DEFAULT_AUTO_DOWNLOAD_MB, downloadSettings, setAutoDownloadMaxMB } from '@/composables/download-settings'

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0)

/** Share of the quota in use, 0..100 (0 without a quota). */
export function usedSharePercent(u: Pick<StorageUsage, 'files_bytes' | 'files_limit'>): number {
  if (!(u.files_limit > 0)) return 0
  return Math.min(100, Math.round((Math.max(0, u.files_bytes) / u.files_limit) * 100))
}

export function totalBytes(u: Pick<StorageUsage, 'db_bytes' | 'files_bytes' | 'logs_bytes'>): number {
  return num(u.db_bytes) + num(u.files_bytes) + num(u.logs_bytes)
}

/** What the limit field shows after a store: the stored value when positive, else the last positive one. */
export function useStorageCard(toast: (text: string) => void) {
  const start = downloadSettings.autoDownloadMaxMB > 0 ? downloadSettings.autoDownloadMaxMB : DEFAULT_AUTO_DOWNLOAD_MB
  const state = reactive({
    usage: { db_bytes: 0, files_bytes: 0, files_limit: 0, logs_bytes: 0, files_dir: '' } as StorageUsage,
    clearing: false,
    clearAllOpen: false,
    clearAllText: '',
    status: '',
    limitField: start as number | string,
    lastPositive: start,
  })
  let statusTimer: ReturnType<typeof setTimeout> | undefined

  const autoOn = computed(() => downloadSettings.autoDownloadMaxMB > 0)
  const usedShare = computed(() => usedSharePercent(state.usage))
  const total = computed(() => totalBytes(state.usage))
  const canClearAll = computed(() => state.clearAllText.trim() === 'DELETE' && !state.clearing)

  async function refresh(): Promise<void> {
    if (!isDesktopShell()) return
    state.usage = (await getStorageUsage()) as StorageUsage
  }

  function showStored(stored: number): void {
    if (stored > 0) state.lastPositive = stored
    state.limitField = stored > 0 ? stored : state.lastPositive || DEFAULT_AUTO_DOWNLOAD_MB
  }

  /** A change of the number field (or leaving it) while automatic download is on. */
  function onLimitChange(): void {
    if (!autoOn.value) return
    showStored(setAutoDownloadMaxMB(state.limitField))
    toast('已保存')
  }

  function onAutoToggle(): void {
    if (autoOn.value) {
      if (downloadSettings.autoDownloadMaxMB > 0) state.lastPositive = downloadSettings.autoDownloadMaxMB
      setAutoDownloadMaxMB(0)
      state.limitField = state.lastPositive || DEFAULT_AUTO_DOWNLOAD_MB
    } else {
      const stored = setAutoDownloadMaxMB(state.lastPositive || DEFAULT_AUTO_DOWNLOAD_MB)
      const shown = stored > 0 ? stored : DEFAULT_AUTO_DOWNLOAD_MB
      state.limitField = shown
      state.lastPositive = shown
    }
    toast('已保存')
  }

  async function finishClearing(text: string): Promise<void> {
    state.status = text
    await refresh()
    state.clearing = false
    clearTimeout(statusTimer)
    statusTimer = setTimeout(() => (state.status = ''), 1600)
  }

  async function clearFiles(): Promise<void> {
    if (state.clearing) return
    state.clearing = true
    const ok = await clearStorage('files')
    await finishClearing(ok ? '已清空附件缓存' : '清空失败')
  }

  async function clearAll(): Promise<void> {
    if (!canClearAll.value) return
    state.clearing = true
    const ok = await clearStorage('all')
    state.clearAllOpen = false
    state.clearAllText = ''
    await finishClearing(ok ? '已清空全部本机记录' : '清空失败')
  }

  function dispose(): void {
    clearTimeout(statusTimer)
  }

  return { ...toRefs(state), autoOn, usedShare, total, canClearAll, refresh, onLimitChange, onAutoToggle, clearFiles, clearAll, dispose }
}
