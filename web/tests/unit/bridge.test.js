import { afterEach, describe, expect, it } from 'vitest'
import * as bridge from '@/host/bridge'
import { installShell, removeShell } from './shell-stub'

afterEach(removeShell)

describe('classifyCommandError', () => {
  it.each([
    ['Unauthorized', 'AUTH_EXPIRED', '登录已过期，请重新登录', false],
    ['HTTP 401', 'AUTH_EXPIRED', '登录已过期，请重新登录', false],
    ['author missing', 'AUTH_EXPIRED', '登录已过期，请重新登录', false], // "auth" anywhere wins
    ['403 Forbidden', 'FORBIDDEN', '没有权限执行该操作', false],
    ['command foo not found', 'NOT_FOUND', '目标不存在', false],
    ['Version CONFLICT here', 'CONFLICT', 'Version CONFLICT here', false],
    ['too many: 429', 'RATE_LIMIT', '操作过于频繁，请稍候', true],
    ['read timed out', 'TIMEOUT', '请求超时，请稍后重试', true],
    ['Timeout waiting', 'TIMEOUT', '请求超时，请稍后重试', true],
    ['http status 503', 'SERVER', '服务暂时不可用', true],
    ['network unreachable', 'NETWORK', '网络异常，请稍后重试', true],
    ['could not connect', 'NETWORK', '网络异常，请稍后重试', true],
    ['token empty', 'SERVER', 'token empty', true],
    // order matters: 404 before the 5xx digit rule, "auth" before "timeout"
    ['404 after 500ms', 'NOT_FOUND', '目标不存在', false],
    ['auth timeout', 'AUTH_EXPIRED', '登录已过期，请重新登录', false],
    ['fetch failed 502', 'SERVER', '服务暂时不可用', true],
  ])('%s → %s', (text, code, message, retryable) => {
    expect(bridge.classifyCommandError(new Error(text))).toEqual({ code, message, retryable })
  })

  it('takes non-Error values as text and empty values as "未知错误"', () => {
    expect(bridge.classifyCommandError('conflict!').message).toBe('conflict!')
    expect(bridge.classifyCommandError(undefined)).toEqual({ code: 'SERVER', message: '未知错误', retryable: true })
    expect(bridge.classifyCommandError('')).toEqual({ code: 'SERVER', message: '未知错误', retryable: true })
  })
})

describe('outside the shell', () => {
  it('answers every wrapper with its neutral value and rejects callCommand with PROTOCOL', async () => {
    expect(bridge.isDesktopShell()).toBe(false)
    expect(await bridge.getStreamStatus()).toEqual({ state: 'idle' })
    expect(await bridge.listDownloads()).toEqual([])
    expect(await bridge.getStorageUsage()).toEqual({ db_bytes: 0, files_bytes: 0, files_limit: 0, logs_bytes: 0, files_dir: '' })
    expect(await bridge.startDownload('http://x/a')).toBe('')
    expect(await bridge.requestUpdateCheck()).toBe(false)
    expect(await bridge.getBootStatus()).toBeNull()
    expect(await bridge.isCloudExpired('a', 'c')).toBe(false)
    expect(await bridge.getAppVersion()).toBe('')
    expect(bridge.toFileUrl('/tmp/x.png')).toBe('/tmp/x.png')
    const remove = await bridge.listenHostEvents({ onFrame: () => {} })
    expect(typeof remove).toBe('function')
    expect(() => remove()).not.toThrow()
    await expect(bridge.callCommand('boot_status', {})).rejects.toMatchObject({
      message: '当前环境不支持守护进程 IPC',
      code: 'PROTOCOL',
      retryable: false,
    })
  })
})

describe('inside the shell', () => {
  it('is detected by either page global, on every call', () => {
    window.__BRIVANE_IPC__ = {}
    expect(bridge.isDesktopShell()).toBe(true)
    delete window.__BRIVANE_IPC__
    expect(bridge.isDesktopShell()).toBe(false)
  })

  it('maps logical names and passes other names through', async () => {
    const shell = installShell()
    await bridge.callCommand('auth.setToken', { token: 't' })
    await bridge.callCommand('log_append', { level: 'info' })
    expect(shell.calls.map((c) => c.name)).toEqual(['token_set', 'log_append'])
  })

  it('sends tokens trimmed and never a blank one', async () => {
    const shell = installShell()
    await bridge.setHostToken('   ')
    await bridge.setHostToken('  abc  ')
    expect(shell.calls).toEqual([{ name: 'token_set', args: { token: 'abc' } }])
  })

  it('shapes wrapper arguments and falls back to neutral values on failure', async () => {
    const shell = installShell({
      invoke: async (name) => {
        if (name === 'download_list') throw new Error('boom')
        if (name === 'download_start') return 'att-1'
        return null
      },
    })
    expect(await bridge.listDownloads()).toEqual([])
    expect(await bridge.startDownload('http://x/a', undefined, 10, 99.7)).toBe('att-1')
    await bridge.setActiveThread('')
    await bridge.convMessagesBefore('c1', 0) // nothing sent: beforeSeq not above 0
    await bridge.ingestConvMessages([]) // nothing sent: empty list
    expect(shell.calls.slice(1)).toEqual([
      { name: 'download_start', args: { url: 'http://x/a', name: null, size: 10, maxBytes: 99 } },
      { name: 'active_thread_set', args: { threadId: null } },
    ])
  })

  it('tryCommand reports a classified rejection', async () => {
    installShell({ invoke: async () => Promise.reject(new Error('command nope not found')) })
    expect(await bridge.tryCommand('nope')).toEqual({
      ok: false,
      data: null,
      err: { code: 'NOT_FOUND', message: '目标不存在', retryable: false },
    })
  })

  it('listens with every handler at once, hands them the payload alone and drops their exceptions', async () => {
    const shell = installShell()
    const seen = []
    const listening = bridge.listenHostEvents({
      onFrame: (p) => {
        seen.push(p)
        throw new Error('bad handler')
      },
      onNavigate: (p) => seen.push(p),
    })
    // Every handler listens from the call on, not from one after the other.
    expect([...shell.listeners.keys()]).toEqual(['frame', 'navigate'])
    const remove = await listening
    expect(() => shell.emit('frame', { type: 'x' })).not.toThrow()
    shell.emit('navigate', { to: '/me' })
    expect(seen).toEqual([{ type: 'x' }, { to: '/me' }])
    remove()
    expect(shell.listeners.size).toBe(0)
  })
})
