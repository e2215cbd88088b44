// UpdateStore: the host's self-update state as the page shows it, fed by
// `update_state` events, with the check, install and restart actions. A
// Pinia setup store; the UpdateStore handle and the plain functions below
// act on the store of the active Pinia. The listening mark belongs to the
// store, so a fresh Pinia (a test) starts without a listener.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { isDesktopShell, listenHostEvents, requestUpdateCheck, requestUpdateInstall } from '@/host/bridge'
import { showGlobalToast } from '@/lib/toast'
import { storeHandle } from '@/store/handle'
import type { UpdateStatePayload } from '@/types/host'

/** The fields of the store that the dialog's helpers read. */
export interface UpdateFields {
  stage: string
  version: string
  notes: string
  message: string
  downloaded: number
  total: number
  busy: boolean
  dismissedVersion: string
}

// busy flag and default message per stage; absent stages change neither.
const STAGES: Record<string, { busy: boolean; message: (version: string) => string }> = {
  checking: { busy: true, message: () => '正在检查更新…' },
  available: { busy: false, message: (v) => (v ? `发现新版本 ${v}` : '发现新版本') },
  downloading: { busy: true, message: () => '正在下载更新…' },
  progress: { busy: true, message: () => '正在下载更新…' },
  ready: { busy: false, message: () => '更新已就绪，重启后生效' },
  up_to_date: { busy: false, message: () => '已是最新版本' },
  error: { busy: false, message: () => '检查更新失败' },
}

const str = (v: unknown): string => (v === undefined || v === null ? '' : String(v))
const num = (v: unknown): number => {
  const n = Number(v)
  return v !== null && v !== undefined && Number.isFinite(n) ? n : 0
}

export function isUpdateDialogVisible(s: Pick<UpdateFields, 'stage' | 'version' | 'dismissedVersion'>): boolean {
  const open = ['available', 'downloading', 'progress', 'ready']
  if (!open.includes(s.stage)) return false
  if ((s.stage === 'available' || s.stage === 'ready') && s.version && s.version === s.dismissedVersion) return false
  return true
}

export const useUpdateStore = defineStore('UpdateStore', () => {
  const stage = ref('')
  const version = ref('')
  const notes = ref('')
  const message = ref('')
  const downloaded = ref(0)
  const total = ref(0)
  const busy = ref(false)
  const dismissedVersion = ref('')
  let listening = false

  const dialogVisible = computed(() =>
    isUpdateDialogVisible({ stage: stage.value, version: version.value, dismissedVersion: dismissedVersion.value }),
  )

  function applyUpdateState(payload: Partial<UpdateStatePayload> | null | undefined): void {
    const p: Partial<UpdateStatePayload> = payload && typeof payload === 'object' ? payload : {}
    const nextStage = str(p.stage)
    const nextMessage = str(p.message).trim()
    const nextVersion = str(p.version).trim()
    const nextNotes = str(p.notes).trim()
    stage.value = nextStage
    if (nextVersion) version.value = nextVersion
    if (nextNotes) notes.value = nextNotes
    if (nextMessage) message.value = nextMessage
    downloaded.value = num(p.downloaded)
    total.value = num(p.total)
    const rule = Object.prototype.hasOwnProperty.call(STAGES, nextStage) ? STAGES[nextStage] : null
    if (!rule) return
    busy.value = rule.busy
    if (!message.value) message.value = rule.message(nextVersion)
    if (nextStage === 'up_to_date') {
      version.value = ''
      notes.value = ''
    }
  }

  /** Starts listening to `update_state` once; the returned function stops it. */
  function listenUpdateState(): () => void {
    if (listening) return () => {}
    listening = true
    if (!isDesktopShell()) {
      return () => {
        listening = false
      }
    }
    let remove: (() => void) | null = null
    let stopped = false
    void listenHostEvents({ onUpdateState: applyUpdateState }).then((fn) => {
      if (!stopped) {
        remove = fn
        return
      }
      try {
        fn()
      } catch {
        // ignored
      }
    })
    return () => {
      stopped = true
      try {
        if (remove) remove()
      } catch {
        // ignored
      }
      remove = null
      listening = false
    }
  }

  async function installUpdate(): Promise<void> {
    if (!isDesktopShell()) return
    busy.value = true
    if (dismissedVersion.value === version.value) dismissedVersion.value = ''
    const ok = await requestUpdateInstall(false)
    if (!ok) {
      busy.value = false
      if (!message.value) message.value = '安装更新失败'
    }
  }

  async function restartToUpdate(): Promise<void> {
    if (!isDesktopShell()) return
    busy.value = true
    const ok = await requestUpdateInstall(true)
    if (!ok) {
      busy.value = false
      if (!message.value) message.value = '重启更新失败'
    }
  }

  async function checkForUpdate(): Promise<void> {
    if (!isDesktopShell()) {
      showGlobalToast('当前环境不支持自动更新')
      return
    }
    if (busy.value) return
    if (version.value && stage.value === 'ready') return restartToUpdate()
    if (version.value && stage.value === 'available') return installUpdate()
    busy.value = true
    const ok = await requestUpdateCheck(true)
    if (!ok) {
      busy.value = false
      message.value = '无法发起更新检查'
    }
  }

  function dismissUpdatePrompt(): void {
    if (version.value) dismissedVersion.value = version.value
  }

  return {
    stage,
    version,
    notes,
    message,
    downloaded,
    total,
    busy,
    dismissedVersion,
    dialogVisible,
    applyUpdateState,
    listenUpdateState,
    checkForUpdate,
    installUpdate,
    restartToUpdate,
    dismissUpdatePrompt,
  }
})

export type UpdateStoreState = ReturnType<typeof useUpdateStore>

/** The update store of the active Pinia, for code outside components. */
export const UpdateStore: UpdateStoreState = storeHandle(useUpdateStore)

export const applyUpdateState = (payload: Partial<UpdateStatePayload> | null | undefined): void =>
  UpdateStore.applyUpdateState(payload)
export const listenUpdateState = (): (() => void) => UpdateStore.listenUpdateState()
export const checkForUpdate = (): Promise<void> => UpdateStore.checkForUpdate()
export const installUpdate = (): Promise<void> => UpdateStore.installUpdate()
export const restartToUpdate = (): Promise<void> => UpdateStore.restartToUpdate()
export const dismissUpdatePrompt = (): void => UpdateStore.dismissUpdatePrompt()

// ---- texts of the dialog ----

export function updateDialogTitle(stage: string): string {
  if (stage === 'downloading' || stage === 'progress') return '正在下载更新'
  if (stage === 'ready') return '更新已就绪'
  return '发现新版本'
}

export function versionChip(version: string): string {
  if (!version) return ''
  return version.startsWith('v') ? version : `v${version}`
}

export function noteLines(notes: unknown): string[] {
  const lines = str(notes)
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean)
  return lines.length ? lines : ['更新后生效']
}

export function progressPercent(downloaded: number, total: number): number {
  if (!(total > 0)) return 0
  return Math.min(99, Math.floor((downloaded / total) * 100))
}

export function progressText(s: Pick<UpdateFields, 'total' | 'downloaded' | 'message'>): string {
  if (s.total > 0) {
    const mb = s.total / 1_048_576
    const size = s.total >= 10_485_760 ? mb.toFixed(0) : mb.toFixed(1)
    return `正在下载 ${progressPercent(s.downloaded, s.total)}% · 约 ${size} MB`
  }
  return s.message || '正在下载更新…'
}
