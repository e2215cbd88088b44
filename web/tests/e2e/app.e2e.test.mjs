// The built page in Debian's Chromium against the development service on
// loopback: loading, the sign-in guard, sign-in and sign-out, a stalled
// request, an "unauthorized" answer, and the host bridge's log batching.
import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { useWorld } from './harness.mjs'

const world = useWorld()

// A fresh context whose page talks to this run's service.
async function openPage({ initScripts = [], clock = false } = {}) {
  const context = await world.browser.newContext()
  await context.addInitScript((api) => {
    window.__BV_API_BASE__ = api
  }, world.service.api)
  for (const script of initScripts) await context.addInitScript(script)
  if (clock) await context.clock.install()
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  return { context, page, errors }
}

async function signIn(page, { email = world.service.email, password = world.service.password } = {}) {
  await page.fill('input[name=email]', email)
  await page.fill('input[name=password]', password)
  await page.click('button.login-submit')
}

const storage = (page) =>
  page.evaluate(() => ({
    local: localStorage.getItem('bv_token'),
    session: sessionStorage.getItem('bv_token'),
  }))

describe('the page against the development service', () => {
  it('loads, and the guard sends a signed-out user to /login?redirect=…', async () => {
    const { context, page, errors } = await openPage()
    try {
      await page.goto(`${world.site.origin}/approvals?tab=pending`)
      await page.waitForURL((u) => u.pathname === '/login')
      assert.equal(new URL(page.url()).search, `?redirect=${encodeURIComponent('/approvals?tab=pending')}`)
      await page.getByText('登录你的账号').waitFor()
      assert.equal(await page.title(), 'Brivane')
      assert.equal(await page.locator('.bv-titlebar-section').textContent(), '· 登录')
      assert.equal(await page.locator('.bv-tabbar').count(), 0)
      const footer = page.locator('.login-version')
      await footer.filter({ hasText: ' · build ' }).waitFor()
      assert.match(await footer.textContent(), /^Brivane for Linux v— · build \d{8}-\d{4}( · [0-9a-f]+)?$/)
      // "/" goes through /messages to the sign-in page
      await page.goto(`${world.site.origin}/`)
      await page.waitForURL(`${world.site.origin}/login?redirect=%2Fmessages`)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('signs the demo user in (remembered) and out again; the logout outlives the reload', async () => {
    const { context, page, errors } = await openPage()
    try {
      await page.goto(`${world.site.origin}/contacts`)
      await page.waitForURL((u) => u.pathname === '/login')
      await signIn(page)
      await page.waitForURL(`${world.site.origin}/contacts`)
      await page.locator('.bv-tabbar').waitFor()
      const { local, session } = await storage(page)
      assert.ok(local, 'token kept in local storage with remember-me on')
      assert.equal(session, null)
      const login = (await world.service.control('GET', '/log?path=/api/auth/password-login')).requests.at(-1)
      const sent = JSON.parse(login.body)
      assert.equal(sent.email, world.service.email)
      assert.equal(sent.client_type, 'desktop')
      assert.ok(sent.device_id)

      const since = (await world.service.control('GET', '/log')).requests.at(-1).seq
      await page.click('.bv-tab[data-tab=me]')
      await page.waitForURL(`${world.site.origin}/me`)
      await page.getByRole('button', { name: '退出登录' }).click()
      await page.getByRole('button', { name: '确认退出' }).click()
      await page.waitForURL(`${world.site.origin}/login`)
      await page.getByText('登录你的账号').waitFor()
      assert.deepEqual(await storage(page), { local: null, session: null })
      assert.ok(await page.evaluate(() => localStorage.getItem('bv_device_id')), 'device id survives sign-out')

      let logout
      for (let i = 0; i < 50 && !logout; i++) {
        logout = (await world.service.control('GET', `/log?since=${since}&path=/api/auth/logout`)).requests.find((r) => r.method === 'POST')
        if (!logout) await new Promise((r) => setTimeout(r, 100))
      }
      assert.ok(logout, 'the logout request reached the service')
      assert.equal(logout.headers.authorization, `Bearer ${local}`)
      // the service ended that session: the old token no longer works
      const res = await fetch(`${world.service.api}/account`, { headers: { Authorization: `Bearer ${local}` } })
      assert.equal((await res.json()).code, 'unauthorized')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('keeps the token in session storage only when remember-me is off', async () => {
    const { context, page } = await openPage()
    try {
      await page.goto(`${world.site.origin}/login`)
      await page.click('.login-remember')
      await signIn(page)
      await page.waitForURL(`${world.site.origin}/messages`)
      const { local, session } = await storage(page)
      assert.equal(local, null)
      assert.ok(session)
    } finally {
      await context.close()
    }
  })

  it('shows the service message for a wrong password, and the time-out text for a stalled request', async () => {
    const { context, page } = await openPage({ clock: true })
    try {
      await page.goto(`${world.site.origin}/login`)
      await signIn(page, { password: 'wrong-password-1' })
      const alert = page.getByRole('alert')
      await alert.waitFor()
      assert.notEqual((await alert.textContent()).trim(), '')

      await world.service.control('POST', '/script', { method: 'POST', path: '/api/auth/password-login', hang: true })
      await signIn(page)
      await page.getByRole('button', { name: '登录中…' }).waitFor()
      await page.clock.fastForward(29_000)
      assert.equal(await page.getByRole('button', { name: '登录中…' }).count(), 1)
      await page.clock.fastForward(1_000)
      await page.getByRole('alert').filter({ hasText: '请求超时，请重试' }).waitFor()
      assert.equal(await page.getByRole('button', { name: '登 录' }).isEnabled(), true)
      assert.deepEqual(await storage(page), { local: null, session: null })
    } finally {
      await world.service.control('DELETE', '/script')
      await context.close()
    }
  })

  it('an "unauthorized" answer signs the user out and the sign-in page shows the notice once', async () => {
    const { context, page } = await openPage()
    try {
      await page.goto(`${world.site.origin}/login`)
      await signIn(page)
      await page.waitForURL(`${world.site.origin}/messages`)
      await page.evaluate(() => localStorage.setItem('some_refresh_token', 'x'))
      // The account signs in elsewhere: the service ends this session.
      await world.service.control('POST', '/kick', { email: world.service.email })
      await page.click('button.bv-titlebar-diag') // GET /account with the stored token
      await page.waitForURL(`${world.site.origin}/login`)
      await page.getByRole('alert').filter({ hasText: '该账号已在另一台电脑登录，请重新登录' }).waitFor()
      assert.deepEqual(await storage(page), { local: null, session: null })
      assert.equal(await page.evaluate(() => localStorage.getItem('some_refresh_token')), null)
      assert.equal(await page.evaluate(() => sessionStorage.getItem('bv_kicked')), null)
      await page.reload()
      await page.getByText('登录你的账号').waitFor()
      assert.equal(await page.getByRole('alert').count(), 0)
    } finally {
      await context.close()
    }
  })
})

// A recorded stand-in for the shell's page globals.
function shellStandIn() {
  const calls = []
  let inFlightLogs = 0
  window.__bvShell = { calls, maxLogConcurrency: 0 }
  const answer = (name) => {
    if (name === 'stream_status') return { state: 'live' }
    return null
  }
  window.__BRIVANE__ = {
    invoke: async (name, args) => {
      calls.push({ name, args })
      window.__bvRecord({ name, args }) // kept on the test's side across reloads
      if (name === 'log_append') {
        inFlightLogs += 1
        window.__bvShell.maxLogConcurrency = Math.max(window.__bvShell.maxLogConcurrency, inFlightLogs)
        await new Promise((r) => setTimeout(r, 2))
        inFlightLogs -= 1
      }
      return answer(name)
    },
    listen: async () => () => {},
    convertFileSrc: (p) => `bvfile://localhost/${encodeURIComponent(p)}`,
    window: {
      isMaximized: async () => false,
      setBackgroundColor: async () => {
        throw new Error('webview.set_background_color not allowed')
      },
      minimize: async () => {},
      toggleMaximize: async () => {},
      close: async () => {},
      requestUserAttention: async () => {},
    },
    app: { getVersion: async () => '0.1.105' },
    clipboard: { writeText: async () => {} },
    autostart: { isEnabled: async () => false, enable: async () => {}, disable: async () => {} },
  }
  window.__BRIVANE_IPC__ = {}
  localStorage.setItem('bv_log_level', 'debug')
}

describe('the page with the host bridge present', () => {
  it('hands the token over with token_set, takes it back with token_clear, and batches log lines into log_append', async () => {
    const { context, page, errors } = await openPage({ initScripts: [shellStandIn] })
    const record = []
    await context.exposeFunction('__bvRecord', (call) => record.push(call))
    try {
      await page.goto(`${world.site.origin}/login`)
      await page.locator('.login-version').filter({ hasText: 'v0.1.105' }).waitFor()
      await signIn(page)
      await page.waitForURL(`${world.site.origin}/messages`)
      await page.waitForFunction(() => window.__bvShell.calls.some((c) => c.name === 'stream_status'))

      // the sign-in request's log line reaches the host within a flush period
      for (let i = 0; i < 50 && !record.some((c) => c.name === 'log_append' && c.args.module === 'http'); i++) {
        await new Promise((r) => setTimeout(r, 100))
      }
      const before = await page.evaluate(() => window.__bvShell.calls)
      const tokenSets = before.filter((c) => c.name === 'token_set')
      const stored = await page.evaluate(() => localStorage.getItem('bv_token'))
      assert.ok(tokenSets.length >= 1)
      assert.ok(tokenSets.every((c) => c.args.token === stored))

      // Sign out inside the shell: the token leaves the host with token_clear.
      await page.click('.bv-tab[data-tab=me]')
      await page.getByRole('button', { name: '退出登录' }).click()
      await page.getByRole('button', { name: '确认退出' }).click()
      await page.waitForURL(`${world.site.origin}/login`)
      await page.getByText('登录你的账号').waitFor()
      const names = record.map((c) => c.name)
      assert.ok(names.includes('token_clear'))
      assert.ok(names.lastIndexOf('token_set') < names.indexOf('token_clear'), 'token_set before token_clear')
      const calls = record

      // Log lines: a burst of 25 goes out as log_append calls, one at a time.
      await page.waitForFunction(() => window.__bvShell.calls.some((c) => c.name === 'log_append'))
      const burst = await page.evaluate(async () => {
        const start = window.__bvShell.calls.length
        window.dispatchEvent(new ErrorEvent('error', { message: 'probe', error: new Error('probe') }))
        for (let i = 0; i < 24; i++) Promise.reject(new Error(`probe-${i}`))
        // until the 25 lines are out; the limit only bounds a hang
        const probesOut = () =>
          window.__bvShell.calls.slice(start).filter((c) => c.name === 'log_append' && String(c.args.message).startsWith('probe')).length
        for (const until = Date.now() + 30_000; probesOut() < 25 && Date.now() < until; ) await new Promise((r) => setTimeout(r, 50))
        return { calls: window.__bvShell.calls.slice(start), max: window.__bvShell.maxLogConcurrency }
      })
      const lines = burst.calls.filter((c) => c.name === 'log_append')
      const probes = lines.filter((c) => c.args.module === 'global' && c.args.message.startsWith('probe'))
      assert.equal(probes.length, 25)
      assert.deepEqual(Object.keys(probes[0].args).sort(), ['fields', 'level', 'message', 'module'])
      assert.equal(probes[0].args.level, 'error')
      assert.equal(burst.max, 1, 'log_append calls go one at a time')
      const startLine = calls.find((c) => c.name === 'log_append' && c.args.module === 'app' && c.args.message === 'start')
      assert.deepEqual(startLine.args.fields, { version: '0.1.105' })
      const requestLine = calls.find((c) => c.name === 'log_append' && c.args.module === 'http')
      assert.ok(requestLine, 'request lines reach the host log')
      assert.deepEqual(errors.filter((e) => !e.startsWith('probe')), [])
    } finally {
      await context.close()
    }
  })
})
