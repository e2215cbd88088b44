import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { authGuard, createAppRouter } from '@/router/index'
import { safeRedirect } from '@/router/redirect'

const loc = (path, query = {}, fullPath = path, meta = {}) => ({ path, query, fullPath, meta })
const yes = () => true
const no = () => false

describe('authGuard', () => {
  it.each([
    ['public route without token', loc('/s/abc', {}, '/s/abc', { public: true }), no, true],
    ['login without token', loc('/login', {}, '/login', { public: true }), no, true],
    ['login with token, no redirect', loc('/login', {}, '/login', { public: true }), yes, '/messages'],
    ['login with token and redirect', loc('/login', { redirect: '/contacts' }, '/login', { public: true }), yes, '/contacts'],
    ['login with token and foreign redirect', loc('/login', { redirect: '//evil.example/x' }, '/login', { public: true }), yes, '/messages'],
    ['protected with token', loc('/approvals', {}, '/approvals'), yes, true],
    ['protected without token', loc('/approvals', { a: '1' }, '/approvals?a=1#h'), no, { path: '/login', query: { redirect: '/approvals?a=1#h' } }],
  ])('%s', (_name, to, token, expected) => {
    expect(authGuard(to, token)).toEqual(expected)
  })
})

describe('safeRedirect', () => {
  it.each([
    ['/contacts', '/contacts'],
    ['/messages?thread=t1', '/messages?thread=t1'],
    ['', '/messages'],
    [undefined, '/messages'],
    [['/a'], '/messages'],
    ['//evil.example', '/messages'],
    ['/\\evil.example', '/messages'],
    ['https://evil.example', '/messages'],
    ['javascript:alert(1)', '/messages'],
  ])('%j → %s', (value, expected) => {
    expect(safeRedirect(value)).toBe(expected)
  })
})

describe('router', () => {
  it('sends "/" without a token through /messages to /login with the redirect', async () => {
    localStorage.removeItem('bv_token')
    const router = createAppRouter(createMemoryHistory())
    await router.push('/')
    expect(router.currentRoute.value.fullPath).toBe('/login?redirect=%2Fmessages')
    expect(router.currentRoute.value.query.redirect).toBe('/messages')
  })

  it('lets a signed-in user in and moves /login on to /messages', async () => {
    localStorage.setItem('bv_token', 'tok')
    try {
      const router = createAppRouter(createMemoryHistory())
      await router.push('/approvals')
      expect(router.currentRoute.value.path).toBe('/approvals')
      await router.push('/login')
      expect(router.currentRoute.value.path).toBe('/messages')
    } finally {
      localStorage.removeItem('bv_token')
    }
  })
})
