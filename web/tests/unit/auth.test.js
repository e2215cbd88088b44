import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { currentLocale, setLocale, t } from '@/i18n/index'
import { AppStore } from '@/store/app-store'
import { getDeviceId, register, registrationError, resolveRedirect, signIn, signOut } from '@/views/login/auth'
import { installShell, removeShell } from './shell-stub'

let requests
let answers

beforeEach(() => {
  requests = []
  answers = {}
  vi.stubGlobal('fetch', async (url, init) => {
    const path = new URL(url).pathname.replace(/^\/api/, '')
    requests.push({ path, init, body: init.body ? JSON.parse(init.body) : undefined })
    const data = answers[path] ?? null
    return new Response(JSON.stringify({ code: 'success', data }))
  })
  window.__BV_API_BASE__ = 'http://svc.test/api'
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(() => {
  vi.unstubAllGlobals()
  delete window.__BV_API_BASE__
  removeShell()
})

describe('registration checks', () => {
  const ok = { email: ' a@b.co ', code: ' 123456 ', password: 'abcd1234', confirm: 'abcd1234' }
  it.each([
    ['all good', {}, ''],
    ['bad e-mail', { email: 'a@b' }, '请输入合法邮箱'],
    ['blank in e-mail', { email: 'a b@c.de' }, '请输入合法邮箱'],
    ['five digits', { code: '12345' }, '请输入 6 位验证码'],
    ['a letter in the code', { code: '12345a' }, '请输入 6 位验证码'],
    ['letters only', { password: 'abcdefgh', confirm: 'abcdefgh' }, '密码至少 8 位，且需同时包含字母和数字'],
    ['digits only', { password: '12345678', confirm: '12345678' }, '密码至少 8 位，且需同时包含字母和数字'],
    ['seven characters', { password: 'abc1234', confirm: 'abc1234' }, '密码至少 8 位，且需同时包含字母和数字'],
    ['mismatch', { confirm: 'abcd12345' }, '两次输入的密码不一致'],
    ['first failure wins', { email: 'x', code: '1' }, '请输入合法邮箱'],
  ])('%s', (_n, change, expected) => {
    expect(registrationError({ ...ok, ...change })).toBe(expected)
  })
})

describe('sign-in', () => {
  it('sends trimmed e-mail, the password as typed, the client type and a stable device id', async () => {
    answers['/auth/password-login'] = { access_token: 'TOK' }
    await signIn('a@b.co', ' pw ', false)
    await signIn('a@b.co', 'pw', true)
    const [first, second] = requests.map((r) => r.body)
    expect(first).toMatchObject({ email: 'a@b.co', password: ' pw ', client_type: 'desktop' })
    expect(first.device_id).toMatch(/\S+/)
    expect(second.device_id).toBe(first.device_id)
    expect([localStorage.getItem('bv_token'), sessionStorage.getItem('bv_token')]).toEqual(['TOK', null])
  })

  it('fails without access_token and stores nothing', async () => {
    answers['/auth/password-login'] = { token_type: 'Bearer' }
    await expect(signIn('a@b.co', 'pw', true)).rejects.toThrow('登录响应里没有 access_token')
    expect(localStorage.getItem('bv_token')).toBeNull()
  })

  it('replaces a blank device id', () => {
    localStorage.setItem('bv_device_id', '   ')
    const id = getDeviceId()
    expect(id.trim()).not.toBe('')
    expect(localStorage.getItem('bv_device_id')).toBe(id)
  })

  it('follows only redirects that are paths of the app', () => {
    expect(resolveRedirect({ query: { redirect: '/contacts' } })).toBe('/contacts')
    expect(resolveRedirect({ query: {} })).toBe('/messages')
    expect(resolveRedirect({ query: { redirect: '//evil.example' } })).toBe('/messages')
  })

  it('a registration answer without a token leads to exactly one sign-in', async () => {
    answers['/auth/password-login'] = { access_token: 'T2' }
    await register({ email: ' n@b.co ', code: ' 123456 ', password: 'abcd1234', confirm: 'abcd1234' })
    expect(requests.map((r) => r.path)).toEqual(['/auth/register', '/auth/password-login'])
    expect(requests[0].body).toEqual({ email: 'n@b.co', code: '123456', password: 'abcd1234', password_confirm: 'abcd1234' })
    expect(requests[1].body).toMatchObject({ email: 'n@b.co', password: 'abcd1234' })
    expect(localStorage.getItem('bv_token')).toBe('T2')
  })
})

describe('sign-out', () => {
  it('sends the logout with the token (keepalive) before clearing it, then resets and reloads', async () => {
    const shell = installShell()
    localStorage.setItem('bv_token', 'TOK')
    localStorage.setItem('bv_me', '{"id":1}')
    localStorage.setItem('bv_device_id', 'dev-1')
    AppStore.me = { id: 1 }
    const reload = vi.fn()
    const realLocation = window.location
    vi.stubGlobal('location', { ...realLocation, reload })
    const router = { replace: vi.fn(async () => {}) }
    await signOut(router)
    expect(requests[0]).toMatchObject({ path: '/auth/logout', body: {} })
    expect(requests[0].init.keepalive).toBe(true)
    expect(requests[0].init.headers.Authorization).toBe('Bearer TOK')
    expect(shell.calls.map((c) => c.name)).toEqual(['token_clear'])
    expect([localStorage.getItem('bv_token'), localStorage.getItem('bv_me'), localStorage.getItem('bv_device_id')]).toEqual([null, null, 'dev-1'])
    expect(AppStore.me).toBeNull()
    expect(router.replace).toHaveBeenCalledWith('/login')
    expect(reload).toHaveBeenCalledOnce()
  })
})

describe('I18n', () => {
  afterEach(() => setLocale('zh-CN'))
  it('looks up the locale, then Chinese, then the key, and fills params', () => {
    expect(t('auth.resendIn', { seconds: 42 })).toBe('42s')
    expect(t('auth.signIn')).toBe('登 录')
    setLocale('fr-FR') // ignored
    expect(currentLocale.value).toBe('zh-CN')
    setLocale('en-US')
    expect(t('tab.messages')).toBe('Messages')
    expect(t('tab')).toBe('tab') // a path that ends at a group counts as missing
    expect(t('no.such.key')).toBe('no.such.key')
    expect(localStorage.getItem('bv.win.locale')).toBe('en-US')
  })
})
