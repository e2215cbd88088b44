import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import UpdateDialog from '@/components/UpdateDialog.vue'
import {
  UpdateStore,
  applyUpdateState,
  checkForUpdate,
  dismissUpdatePrompt,
  installUpdate,
  listenUpdateState,
  noteLines,
  progressPercent,
  progressText,
} from '@/store/update-store'
import { installShell, removeShell } from './shell-stub'

function reset() {
  Object.assign(UpdateStore, { stage: '', version: '', notes: '', message: '', downloaded: 0, total: 0, busy: false, dismissedVersion: '' })
}

beforeEach(reset)
afterEach(removeShell)

describe('applyUpdateState', () => {
  it.each([
    ['checking', {}, { busy: true, message: '正在检查更新…' }],
    ['available', { version: ' 0.2.0 ' }, { busy: false, message: '发现新版本 0.2.0', version: '0.2.0' }],
    ['available', {}, { busy: false, message: '发现新版本' }],
    ['downloading', {}, { busy: true, message: '正在下载更新…' }],
    ['progress', { downloaded: 5, total: 10 }, { busy: true, message: '正在下载更新…', downloaded: 5, total: 10 }],
    ['ready', {}, { busy: false, message: '更新已就绪，重启后生效' }],
    ['up_to_date', {}, { busy: false, message: '已是最新版本' }],
    ['error', {}, { busy: false, message: '检查更新失败' }],
  ])('%s from an empty store', (stage, extra, expected) => {
    applyUpdateState({ stage, ...extra })
    expect(UpdateStore).toMatchObject({ stage, ...expected })
  })

  it('keeps the stored message, version and notes when an event has none', () => {
    applyUpdateState({ stage: 'available', version: '1.0', notes: 'n', message: 'found it' })
    applyUpdateState({ stage: 'checking', message: '   ' })
    expect(UpdateStore).toMatchObject({ stage: 'checking', version: '1.0', notes: 'n', message: 'found it', busy: true })
  })

  it('up_to_date clears version and notes but keeps the dismissal; unknown stages leave busy', () => {
    applyUpdateState({ stage: 'available', version: '1.0', notes: 'n' })
    dismissUpdatePrompt()
    applyUpdateState({ stage: 'up_to_date' })
    expect(UpdateStore).toMatchObject({ version: '', notes: '', dismissedVersion: '1.0' })
    UpdateStore.busy = true
    applyUpdateState({ stage: 'mystery', downloaded: 'x' })
    expect(UpdateStore).toMatchObject({ stage: 'mystery', busy: true, downloaded: 0 })
  })
})

describe('dialog visibility', () => {
  it('follows the stages and the put-off version', () => {
    const seq = [
      [{ stage: 'available', version: '1.0' }, true],
      [{ stage: 'checking' }, false],
      [{ stage: 'available', version: '1.0' }, true],
    ]
    for (const [p, visible] of seq) {
      applyUpdateState(p)
      expect(UpdateStore.dialogVisible).toBe(visible)
    }
    dismissUpdatePrompt()
    expect(UpdateStore.dialogVisible).toBe(false)
    applyUpdateState({ stage: 'available', version: '1.0' }) // the scheduled check finds it again
    expect(UpdateStore.dialogVisible).toBe(false)
    applyUpdateState({ stage: 'progress', total: 10 }) // downloads show whatever was put off
    expect(UpdateStore.dialogVisible).toBe(true)
    applyUpdateState({ stage: 'error', message: '正在检查或下载更新，请稍候' })
    expect(UpdateStore.dialogVisible).toBe(false)
    expect(UpdateStore.busy).toBe(false)
    applyUpdateState({ stage: 'available', version: '1.1' }) // a newer version opens it again
    expect(UpdateStore.dialogVisible).toBe(true)
  })
})

describe('texts', () => {
  it('progress text and percentage', () => {
    expect(progressPercent(10, 10)).toBe(99)
    expect(progressPercent(5, 0)).toBe(0)
    expect(progressText({ total: 15_000_000, downloaded: 7_500_000, message: '' })).toBe('正在下载 50% · 约 14 MB')
    expect(progressText({ total: 5_000_000, downloaded: 0, message: '' })).toBe('正在下载 0% · 约 4.8 MB')
    expect(progressText({ total: 0, downloaded: 0, message: '开始下载更新…' })).toBe('开始下载更新…')
    expect(progressText({ total: 0, downloaded: 0, message: '' })).toBe('正在下载更新…')
  })

  it('notes become trimmed non-empty lines', () => {
    expect(noteLines('  first  \n\n   second ')).toEqual(['first', 'second'])
    expect(noteLines('')).toEqual(['更新后生效'])
  })

  it('the dialog renders each stage with its title, body and buttons', async () => {
    const w = mount(UpdateDialog)
    expect(w.find('.bv-update-box').exists()).toBe(false)

    applyUpdateState({ stage: 'available', version: '0.2.0', notes: 'a\n\nb' })
    await nextTick()
    expect(w.find('.bv-update-title').text()).toBe('发现新版本')
    expect(w.find('.bv-update-chip').text()).toBe('v0.2.0')
    expect(w.find('.bv-update-body').text()).toContain('Brivane 有新版本可用，更新后生效。')
    expect(w.findAll('.bv-update-notes div').map((d) => d.text())).toEqual(['a', 'b'])
    expect(w.findAll('button').map((b) => b.text())).toEqual(['稍后提醒', '立即更新'])

    applyUpdateState({ stage: 'progress', version: 'v0.2.0', downloaded: 1_048_576, total: 2_097_152 })
    await nextTick()
    expect(w.find('.bv-update-title').text()).toBe('正在下载更新')
    expect(w.find('.bv-update-chip').text()).toBe('v0.2.0')
    expect(w.find('.bv-update-progress').text()).toBe('正在下载 50% · 约 2.0 MB')
    expect(w.find('.bv-update-fill').attributes('style')).toContain('width: 50%')
    expect(w.findAll('button')).toHaveLength(0)

    applyUpdateState({ stage: 'ready' })
    await nextTick()
    expect(w.find('.bv-update-title').text()).toBe('更新已就绪')
    expect(w.find('.bv-update-body').text()).toBe('更新已下载，重启后生效。')
    expect(w.findAll('button').map((b) => b.text())).toEqual(['稍后重启', '立即重启'])
    await w.findAll('button')[0].trigger('click')
    expect(w.find('.bv-update-box').exists()).toBe(false)
    w.unmount()
  })
})

describe('actions', () => {
  it('outside the shell the check only raises a toast', async () => {
    const toasts = []
    const on = (e) => toasts.push(e.detail)
    window.addEventListener('bv-toast', on)
    await checkForUpdate()
    window.removeEventListener('bv-toast', on)
    expect(toasts).toEqual(['当前环境不支持自动更新'])
    expect(UpdateStore.busy).toBe(false)
  })

  it('inside the shell the check asks the host, continues a found update, and reports a failed call', async () => {
    let fail = false
    const shell = installShell({
      invoke: async () => {
        if (fail) throw new Error('channel closed')
        return null
      },
    })
    await checkForUpdate()
    expect(shell.calls).toEqual([{ name: 'update_check', args: { manual: true } }])
    expect(UpdateStore.busy).toBe(true) // cleared by the outcome's event
    applyUpdateState({ stage: 'available', version: '2.0' })
    dismissUpdatePrompt()
    await checkForUpdate() // continues: installs, and the dialog shows again
    expect(shell.calls[1]).toEqual({ name: 'update_install', args: { restart: false } })
    expect(UpdateStore.dismissedVersion).toBe('')
    reset()
    fail = true
    UpdateStore.message = 'old'
    await checkForUpdate()
    expect(UpdateStore).toMatchObject({ busy: false, message: '无法发起更新检查' })
    UpdateStore.message = ''
    await installUpdate()
    expect(UpdateStore).toMatchObject({ busy: false, message: '安装更新失败' })
  })

  it('listens once per page and feeds update_state events into the store', async () => {
    const shell = installShell()
    const stop = listenUpdateState()
    const again = listenUpdateState()
    await new Promise((r) => setTimeout(r, 0))
    again()
    shell.emit('update_state', { stage: 'checking' })
    expect(UpdateStore.stage).toBe('checking')
    stop()
    expect(shell.listeners.size).toBe(0)
    const restarted = listenUpdateState() // a stopped listener can start again
    restarted() // stopped before its registration resolved: still removed

    await new Promise((r) => setTimeout(r, 0))
    expect(shell.listeners.size).toBe(0)
  })
})
