import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { passwordError, useProfileController, versionLine } from '../../src/views/me/profile-controller'
import { totalBytes, usedSharePercent, useStorageCard } from '../../src/views/me/storage-card'
import { downloadSettings, reloadDownloadSettings } from '@/composables/download-settings'
import { AppStore } from '../../src/store/app-store'
import { installShell, removeShell } from './shell-stub.js'

const api = vi.hoisted(() => ({
  fetchAccount: vi.fn(),
  updateAccountName: vi.fn(),
  changeAccountPassword: vi.fn(),
  uploadAccountAvatar: vi.fn(),
}))
vi.mock('../../src/api/account', () => api)

// The card and controller use lifecycle-free composables; nothing to mount.
const store = AppStore as unknown as { me: Record<string, unknown> | null }

describe('password rules, in order', () => {
  it.each([
    ['', '12345', 'x', '新密码至少 6 位'],
    ['', '123456', '123457', '两次输入的新密码不一致'],
    ['', '123456', '123456', '请输入当前密码'],
    [' ', ' 12345 ', ' 12345 ', ''],
  ])('old %j new %j confirm %j', (o, n, c, want) => expect(passwordError(o, n, c)).toBe(want))
})

describe('version line', () => {
  it.each([
    ['0.1.105', { version: 'v9', build: '20261113-1706', commit: 'x' }, 'v0.1.105 · build 20261113-1706'],
    ['', { version: 'v0.1.0', build: '—', commit: '—' }, 'v0.1.0'],
    ['v2.0.0', { version: '', build: '—', commit: '—' }, 'v2.0.0'],
  ])('%s', (app, info, want) => expect(versionLine(app, info)).toBe(want))
})

describe('profile actions', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    Object.values(api).forEach((f) => f.mockReset())
    store.me = { id: 'u1', name: 'Ada', email: 'ada@x' }
  })
  afterEach(() => vi.useRealTimers())

  it('saving a blank name keeps editing; an unchanged name sends nothing', async () => {
    const c = useProfileController({ signOut: () => {} })
    c.startEditName()
    c.nameDraft.value = '   '
    await c.saveName()
    expect([c.toast.value, c.editingName.value]).toEqual(['名字不能为空', true])
    c.nameDraft.value = ' Ada '
    await c.saveName()
    expect(c.editingName.value).toBe(false)
    expect(api.updateAccountName).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1800)
    expect(c.toast.value).toBe('')
  })

  it('an avatar answer without an address fails and does not reload the account', async () => {
    api.uploadAccountAvatar.mockRejectedValue(new Error('上传未返回 avatar'))
    const c = useProfileController({ signOut: () => {} })
    const input = document.createElement('input')
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'a.png')] })
    await c.onAvatarFile({ target: input } as unknown as Event)
    expect(c.toast.value).toBe('上传未返回 avatar')
    expect(api.fetchAccount).not.toHaveBeenCalled()
    expect(c.uploadingAvatar.value).toBe(false)
  })

  it('a failed password change shows the service text in the box', async () => {
    api.changeAccountPassword.mockRejectedValue(new Error('原密码错误'))
    const c = useProfileController({ signOut: () => {} })
    c.togglePwd()
    c.oldPwd.value = 'old'
    c.newPwd.value = 'secret1'
    c.confirmPwd.value = 'secret1'
    await c.submitPassword()
    expect(api.changeAccountPassword).toHaveBeenCalledWith('old', 'secret1')
    expect([c.pwdErr.value, c.pwdOpen.value]).toEqual(['原密码错误', true])
  })
})

describe('download and storage card', () => {
  let toasts: string[]
  beforeEach(() => {
    localStorage.clear()
    reloadDownloadSettings()
    toasts = []
  })
  afterEach(() => removeShell())

  it('typing 0 turns automatic download off and shows the last limit; 5000 stores 2048; off and on restores', () => {
    const s = useStorageCard((t) => toasts.push(t))
    s.limitField.value = 35
    s.onLimitChange()
    s.limitField.value = 0
    s.onLimitChange()
    expect([downloadSettings.autoDownloadMaxMB, s.limitField.value, s.autoOn.value]).toEqual([0, 35, false])
    s.onAutoToggle()
    expect([downloadSettings.autoDownloadMaxMB, s.limitField.value]).toEqual([35, 35])
    s.limitField.value = 5000
    s.onLimitChange()
    expect([downloadSettings.autoDownloadMaxMB, s.limitField.value]).toEqual([2048, 2048])
    s.onAutoToggle()
    s.onAutoToggle()
    expect(downloadSettings.autoDownloadMaxMB).toBe(2048)
    expect(toasts.every((t) => t === '已保存')).toBe(true)
  })

  it('a stored 0 starts with the switch off and the field at 20', () => {
    localStorage.setItem('bv.settings.v1', '{"autoDownloadMaxMB":0}')
    reloadDownloadSettings()
    const s = useStorageCard(() => {})
    expect([s.autoOn.value, s.limitField.value]).toEqual([false, 20])
  })

  it('figures, share of the quota and the clear-all guard', () => {
    expect(usedSharePercent({ files_bytes: 5368709120, files_limit: 10737418240 })).toBe(50)
    expect(usedSharePercent({ files_bytes: 5, files_limit: 0 })).toBe(0)
    expect(totalBytes({ db_bytes: 1, files_bytes: -4, logs_bytes: 2 })).toBe(3)
    const s = useStorageCard(() => {})
    s.clearAllText.value = 'delete'
    expect(s.canClearAll.value).toBe(false)
    s.clearAllText.value = '  DELETE '
    expect(s.canClearAll.value).toBe(true)
  })

  it('clearing reports the host answer and refreshes the figures; outside the shell it fails', async () => {
    const s0 = useStorageCard(() => {})
    await s0.clearFiles()
    expect(s0.status.value).toBe('清空失败')
    let usage = { db_bytes: 10, files_bytes: 900, files_limit: 1000, logs_bytes: 5, files_dir: '/d/files' }
    const invoke = async (name: string) => {
      if (name === 'storage_usage') return usage
      if (name === 'storage_clear') {
        usage = { ...usage, files_bytes: 0 }
        return null
      }
      return null
    }
    installShell({ invoke: invoke as () => Promise<null> })
    const s = useStorageCard(() => {})
    await s.refresh()
    expect(s.total.value).toBe(915)
    s.clearAllText.value = 'DELETE'
    await s.clearAll()
    await flushPromises()
    expect([s.status.value, s.total.value, s.clearAllOpen.value, s.clearAllText.value]).toEqual(['已清空全部本机记录', 15, false, ''])
  })
})
