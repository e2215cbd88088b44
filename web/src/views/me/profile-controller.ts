// State and actions of the profile page: the account (name, avatar,
// password), theme, start at login, the settings dialog, the version line
// with the update button, and the page's toast.
import { computed, reactive, toRefs, type Ref } from 'vue'
import { changeAccountPassword, fetchAccount, updateAccountName, uploadAccountAvatar } from '@/api/account'
import { useToast } from '@/composables/use-toast'
import { copyText } from '@/host/clipboard'
import { getAppVersion, isAutostartAvailable, isAutostartEnabled, isDesktopShell, setAutostart } from '@/host/bridge'
import { setLocale } from '@/i18n'
import { applyTheme, storedThemeIsDark } from '@/composables/theme'
import type { BuildInfo } from '@/types/host'
import { AppStore, saveCachedAccount } from '@/store/app-store'
import { UpdateStore, checkForUpdate, installUpdate } from '@/store/update-store'

export const DEFAULT_BUILD_INFO: Readonly<BuildInfo> = Object.freeze({ version: 'v0.1.0', build: '—', commit: '—' })

const errorText = (e: unknown, fallback: string): string => {
  const m = e instanceof Error ? e.message : typeof e === 'object' && e !== null ? String((e as { message?: unknown }).message ?? '') : ''
  return m || fallback
}

/** "v" + version (the shell's, else the build's, else "—"), then " · build …" when known. */
export function versionLine(appVersion: string, info: BuildInfo): string {
  const raw = appVersion || info.version || '—'
  const version = raw.startsWith('v') ? raw : `v${raw}`
  return info.build && info.build !== '—' ? `${version} · build ${info.build}` : version
}

export async function loadBuildInfo(): Promise<BuildInfo> {
  try {
    const r = await fetch('/build-info.json', { cache: 'no-store' })
    if (!r.ok) return { ...DEFAULT_BUILD_INFO }
    const j = (await r.json()) as Partial<Record<keyof BuildInfo, unknown>>
    const pick = (v: unknown, d: string) => (typeof v === 'string' && v ? v : d)
    return {
      version: pick(j.version, DEFAULT_BUILD_INFO.version),
      build: pick(j.build, DEFAULT_BUILD_INFO.build),
      commit: pick(j.commit, DEFAULT_BUILD_INFO.commit),
    }
  } catch {
    return { ...DEFAULT_BUILD_INFO }
  }
}

/** First rule that fails, in order; "" when the change may be sent. No field is trimmed. */
export function passwordError(oldPwd: string, newPwd: string, confirmPwd: string): string {
  if (newPwd.length < 6) return '新密码至少 6 位'
  if (newPwd !== confirmPwd) return '两次输入的新密码不一致'
  if (!oldPwd) return '请输入当前密码'
  return ''
}

export type SettingsTab = 'account' | 'language'

function profileState(toast: Ref<string>) {
  return reactive({
    err: '',
    uploadingAvatar: false,
    editingName: false,
    nameDraft: '',
    savingName: false,
    pwdOpen: false,
    oldPwd: '',
    newPwd: '',
    confirmPwd: '',
    pwdErr: '',
    savingPwd: false,
    dark: false,
    autostartOn: false,
    showAutostart: false,
    settingsOpen: false,
    settingsTab: 'account' as SettingsTab,
    buildInfo: { ...DEFAULT_BUILD_INFO } as BuildInfo,
    appVersion: '',
    logoutConfirm: false,
    toast,
  })
}

type ProfileState = ReturnType<typeof profileState>

// Editing the account's name: a blank name is refused, an unchanged one
// just closes the editor; a saved one reloads the account.
function nameEditor(state: ProfileState, parts: { loadAccount: () => Promise<void>; showToast: (t: string) => void }) {
  const { loadAccount, showToast } = parts
  const currentName = (): string => (typeof AppStore.me?.name === 'string' ? AppStore.me.name : '')

  function startEditName(): void {
    state.nameDraft = currentName()
    state.editingName = true
  }

  async function saveName(): Promise<void> {
    if (state.savingName) return
    const name = state.nameDraft.trim()
    if (!name) {
      showToast('名字不能为空')
      return
    }
    if (name === currentName()) {
      state.editingName = false
      return
    }
    state.savingName = true
    try {
      await updateAccountName(name)
      await loadAccount()
      state.editingName = false
      showToast('名字已更新')
    } catch (e) {
      showToast(errorText(e, '名字更新失败'))
    } finally {
      state.savingName = false
    }
  }

  function cancelEditName(): void {
    state.editingName = false
  }

  return { startEditName, saveName, cancelEditName }
}

// The password form: the rules of passwordError first, then the change;
// closing the form (or a change that went through) empties its fields.
function passwordForm(state: ProfileState, showToast: (t: string) => void) {
  function togglePwd(): void {
    state.pwdOpen = !state.pwdOpen
    state.pwdErr = ''
    if (!state.pwdOpen) {
      state.oldPwd = ''
      state.newPwd = ''
      state.confirmPwd = ''
    }
  }

  async function submitPassword(): Promise<void> {
    if (state.savingPwd) return
    state.pwdErr = passwordError(state.oldPwd, state.newPwd, state.confirmPwd)
    if (state.pwdErr) return
    state.savingPwd = true
    try {
      await changeAccountPassword(state.oldPwd, state.newPwd)
      showToast('密码已修改')
      state.pwdOpen = false
      state.oldPwd = ''
      state.newPwd = ''
      state.confirmPwd = ''
    } catch (e) {
      state.pwdErr = errorText(e, '修改失败')
    } finally {
      state.savingPwd = false
    }
  }

  return { togglePwd, submitPassword }
}

export function useProfileController(options: { signOut: () => Promise<void> | void }) {
  const pageToast = useToast(1800)
  const toast = pageToast.text
  const state = profileState(toast)

  const versionLineText = computed(() => versionLine(state.appVersion, state.buildInfo))
  const updateBusy = computed(() => UpdateStore.busy)
  const updateAvailableVersion = computed(() => UpdateStore.version)
  const updateStatusText = computed(() => UpdateStore.message)

  /** Shows a toast for 1800 ms; a newer one replaces it and restarts the timer. */
  const showToast = (text: string): void => pageToast.show(text)

  /** A confirmation that goes after 1600 ms, unless another text replaced it. */
  const flashToast = (text: string): void => pageToast.show(text, 1600)

  async function loadAccount(): Promise<void> {
    try {
      const me = (await fetchAccount()) ?? null
      AppStore.me = me
      saveCachedAccount(me)
      state.err = ''
    } catch (e) {
      state.err = errorText(e, '加载失败')
    }
  }

  async function loadVersion(): Promise<void> {
    state.buildInfo = await loadBuildInfo()
    if (isDesktopShell()) state.appVersion = await getAppVersion()
  }

  async function setup(): Promise<void> {
    state.dark = storedThemeIsDark()
    applyTheme(state.dark)
    state.showAutostart = await isAutostartAvailable()
    if (state.showAutostart) state.autostartOn = await isAutostartEnabled()
    await Promise.all([loadAccount(), loadVersion()])
  }

  async function onAvatarFile(e: Event): Promise<void> {
    const input = e.target as HTMLInputElement | null
    const file = input?.files?.[0]
    if (input) input.value = ''
    if (!file) return
    state.uploadingAvatar = true
    try {
      await uploadAccountAvatar(file)
      await loadAccount()
      showToast('头像已更新')
    } catch (err) {
      showToast(errorText(err, '头像更新失败'))
    } finally {
      state.uploadingAvatar = false
    }
  }

  const { startEditName, saveName, cancelEditName } = nameEditor(state, { loadAccount, showToast })

  async function copyAccountId(): Promise<void> {
    const id = AppStore.me?.id
    if (id === undefined || id === null || id === '') return
    showToast((await copyText(String(id))) ? '已复制账号 ID' : '复制失败')
  }

  const { togglePwd, submitPassword } = passwordForm(state, showToast)

  function onDarkToggle(): void {
    state.dark = !state.dark
    applyTheme(state.dark)
  }

  async function onAutostartToggle(): Promise<void> {
    const next = !state.autostartOn
    try {
      await setAutostart(next)
      state.autostartOn = next
    } catch {
      showToast('开机自启设置失败')
    }
  }

  async function checkUpdate(): Promise<void> {
    if (!isDesktopShell()) {
      showToast('当前环境不支持自动更新')
      return
    }
    if (UpdateStore.busy) {
      showToast(UpdateStore.message || '正在处理更新…')
      return
    }
    if (UpdateStore.version && UpdateStore.stage === 'available') {
      await installUpdate()
      return
    }
    await checkForUpdate()
    if (UpdateStore.stage === 'up_to_date') showToast(UpdateStore.message || '已是最新版本')
    else if (UpdateStore.stage === 'error') showToast(UpdateStore.message || '检查更新失败')
  }

  async function confirmLogout(): Promise<void> {
    state.logoutConfirm = false
    await options.signOut()
  }

  function openSettings(tab: SettingsTab = 'account'): void {
    state.settingsTab = tab
    state.settingsOpen = true
  }

  function onPickLocale(locale: string): void {
    setLocale(locale)
  }

  function openPwdFromSettings(): void {
    state.settingsOpen = false
    if (!state.pwdOpen) togglePwd()
  }

  function dispose(): void {
    pageToast.clear()
  }

  return {
    ...toRefs(state),
    versionLine: versionLineText,
    updateBusy,
    updateAvailableVersion,
    updateStatusText,
    setup,
    showToast,
    flashToast,
    onAvatarFile,
    startEditName,
    saveName,
    cancelEditName,
    copyAccountId,
    togglePwd,
    submitPassword,
    onDarkToggle,
    onAutostartToggle,
    checkUpdate,
    confirmLogout,
    openSettings,
    onPickLocale,
    openPwdFromSettings,
    dispose,
  }
}

export type ProfileController = ReturnType<typeof useProfileController>
