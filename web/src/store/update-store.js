// UpdateStore: the host's self-update state as the page shows it, fed by
// `update_state` events, with the check, install and restart actions.
import { computed, reactive } from 'vue'
import { isDesktopShell, listenHostEvents, requestUpdateCheck, requestUpdateInstall } from '@/host/bridge'
import { showGlobalToast } from '@/lib/toast'

export const UpdateStore = reactive({
  stage: '',
  version: '',
  notes: '',
  message: '',
  downloaded: 0,
  total: 0,
  busy: false,
  dismissedVersion: '',
})

// busy flag and default message per stage; absent stages change neither.
const STAGES = {
  checking: { busy: true, message: () => '正在检查更新…' },
  available: { busy: false, message: (v) => (v ? `发现新版本 ${v}` : '发现新版本') },
  downloading: { busy: true, message: () => '正在下载更新…' },
  progress: { busy: true, message: () => '正在下载更新…' },
  ready: { busy: false, message: () => '更新已就绪，重启后生效' },
  up_to_date: { busy: false, message: () => '已是最新版本' },
  error: { busy: false, message: () => '检查更新失败' },
}

const str = (v) => (v === undefined || v === null ? '' : String(v))
const num = (v) => {
  const n = Number(v)
  return v !== null && v !== undefined && Number.isFinite(n) ? n : 0
}

export function applyUpdateState(payload) {
  const p = payload && typeof payload === 'object' ? payload : {}
  const stage = str(p.stage)
  const message = str(p.message).trim()
  const version = str(p.version).trim()
  const notes = str(p.notes).trim()
  UpdateStore.stage = stage
  if (version) UpdateStore.version = version
  if (notes) UpdateStore.notes = notes
  if (message) UpdateStore.message = message
  UpdateStore.downloaded = num(p.downloaded)
  UpdateStore.total = num(p.total)
  const rule = Object.prototype.hasOwnProperty.call(STAGES, stage) ? STAGES[stage] : null
  if (!rule) return
  UpdateStore.busy = rule.busy
  if (!UpdateStore.message) UpdateStore.message = rule.message(version)
  if (stage === 'up_to_date') {
    UpdateStore.version = ''
    UpdateStore.notes = ''
  }
}

export function isUpdateDialogVisible(s = UpdateStore) {
  const open = ['available', 'downloading', 'progress', 'ready']
  if (!open.includes(s.stage)) return false
  if ((s.stage === 'available' || s.stage === 'ready') && s.version && s.version === s.dismissedVersion) return false
  return true
}

export const updateDialogVisible = computed(() => isUpdateDialogVisible(UpdateStore))

let listening = false

export function listenUpdateState() {
  if (listening) return () => {}
  listening = true
  if (!isDesktopShell()) {
    return () => {
      listening = false
    }
  }
  let remove = null
  let stopped = false
  listenHostEvents({ onUpdateState: applyUpdateState }).then((fn) => {
    if (stopped) {
      try {
        fn()
      } catch {
        // ignored
      }
    } else remove = fn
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

export async function checkForUpdate() {
  if (!isDesktopShell()) {
    showGlobalToast('当前环境不支持自动更新')
    return
  }
  if (UpdateStore.busy) return
  if (UpdateStore.version && UpdateStore.stage === 'ready') return restartToUpdate()
  if (UpdateStore.version && UpdateStore.stage === 'available') return installUpdate()
  UpdateStore.busy = true
  const ok = await requestUpdateCheck(true)
  if (!ok) {
    UpdateStore.busy = false
    UpdateStore.message = '无法发起更新检查'
  }
}

export async function installUpdate() {
  if (!isDesktopShell()) return
  UpdateStore.busy = true
  if (UpdateStore.dismissedVersion === UpdateStore.version) UpdateStore.dismissedVersion = ''
  const ok = await requestUpdateInstall(false)
  if (!ok) {
    UpdateStore.busy = false
    if (!UpdateStore.message) UpdateStore.message = '安装更新失败'
  }
}

export async function restartToUpdate() {
  if (!isDesktopShell()) return
  UpdateStore.busy = true
  const ok = await requestUpdateInstall(true)
  if (!ok) {
    UpdateStore.busy = false
    if (!UpdateStore.message) UpdateStore.message = '重启更新失败'
  }
}

export function dismissUpdatePrompt() {
  if (UpdateStore.version) UpdateStore.dismissedVersion = UpdateStore.version
}

// ---- texts of the dialog ----

export function updateDialogTitle(stage) {
  if (stage === 'downloading' || stage === 'progress') return '正在下载更新'
  if (stage === 'ready') return '更新已就绪'
  return '发现新版本'
}

export function versionChip(version) {
  if (!version) return ''
  return version.startsWith('v') ? version : `v${version}`
}

export function noteLines(notes) {
  const lines = str(notes)
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean)
  return lines.length ? lines : ['更新后生效']
}

export function progressPercent(downloaded, total) {
  if (!(total > 0)) return 0
  return Math.min(99, Math.floor((downloaded / total) * 100))
}

export function progressText(s = UpdateStore) {
  if (s.total > 0) {
    const mb = s.total / 1_048_576
    const size = s.total >= 10_485_760 ? mb.toFixed(0) : mb.toFixed(1)
    return `正在下载 ${progressPercent(s.downloaded, s.total)}% · 约 ${size} MB`
  }
  return s.message || '正在下载更新…'
}
