// Sign-in, the remember-me choice across a restart of the program, sign-out
// confirmed with Enter, the service's error text typed into the field that
// has the focus from the start, and the sign-in page's Chinese text.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { test } from 'node:test'
import { DEMO, pagePath, signIn, storedToken, waitPath } from './lib/steps.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { PROGRAM, inWorld } from './lib/world.mjs'

test('signed in with remember-me, the program restarts signed in; sign-out returns to the sign-in page for good', async (t) => {
  await inWorld(t, async (w) => {
    await signIn(w.session, { remember: true })
    await waitPath(w.session, '/messages')
    assert.deepEqual(await storedToken(w.session), { local: await w.session.script('return localStorage.getItem("bv_token")'), session: null })
    assert.ok((await storedToken(w.session)).local)

    const s = await w.restart()
    await waitPath(s, '/messages')
    await s.waitFind('.bv-tabbar')

    await (await s.waitFind('.bv-tab[data-tab="me"]')).click()
    await (await s.waitFind('[data-testid="logout"]')).click()
    // The confirmation's default button has the focus: Enter signs out.
    await s.waitFind('[data-testid="logout-ok"]')
    await waitFor(() => s.script('return document.activeElement?.dataset.testid === "logout-ok"'), { what: 'the focus on the confirm button' })
    await s.keys('\uE007')
    await waitPath(s, '/login')
    await waitFor(async () => (await storedToken(s)).local === null, { what: 'the token to be cleared' })

    const again = await w.restart()
    await waitFor(async () => (await pagePath(again)).startsWith('/login'), { what: 'the sign-in page after a restart' })
  })
})

test('signed in without remember-me, the program restarts signed out', async (t) => {
  await inWorld(t, async (w) => {
    await signIn(w.session, { remember: false })
    await waitPath(w.session, '/messages')
    const token = await storedToken(w.session)
    assert.equal(token.local, null)
    assert.ok(token.session)
    const s = await w.restart()
    await waitFor(async () => (await pagePath(s)) === '/login', { what: 'the sign-in page' })
  })
})

test("a wrong password shows the service's text and keeps the page", async (t) => {
  await inWorld(t, async (w) => {
    // The page opens with the focus on the e-mail field: typing goes there.
    await waitFor(() => w.session.script('return document.activeElement?.getAttribute("name") === "email"'), { what: 'the focus on the e-mail field' })
    await w.session.keys('demo')
    assert.equal(await w.session.script('return document.querySelector("input[name=email]").value'), 'demo')
    await signIn(w.session, { email: DEMO.email, password: 'not-the-password' })
    const alert = await w.session.waitFind('.login-alert')
    assert.equal(await alert.text(), '邮箱或密码错误')
    assert.equal(await pagePath(w.session), '/login')
    assert.deepEqual(await storedToken(w.session), { local: null, session: null })
  })
})

test('the sign-in page shows readable Chinese text and the Linux footer', async (t) => {
  await inWorld(t, async (w) => {
    const subtitle = await w.session.waitFind('.login-subtitle')
    assert.equal(await subtitle.text(), '登录你的账号')
    assert.match(await (await w.session.find('.login-version')).text(), /^Brivane for Linux v/)
    // Two different characters draw two different shapes in the page's own
    // font: without a CJK font both would be the same empty box.
    const glyphs = await w.session.script(`
      const draw = (ch) => {
        const c = document.createElement('canvas')
        c.width = c.height = 40
        const g = c.getContext('2d')
        g.font = '32px ' + getComputedStyle(document.body).fontFamily
        g.fillText(ch, 2, 32)
        return Array.from(g.getImageData(0, 0, 40, 40).data).join(',')
      }
      const a = draw('登'), b = draw('录'), blank = draw(' ')
      return { differ: a !== b, inked: a !== blank && b !== blank }
    `)
    assert.deepEqual(glyphs, { differ: true, inked: true })
    const file = await w.shot('sign-in')
    t.diagnostic(`screenshot: ${file}`)
  })
})

test('--automation is refused without BV_AUTOMATION=1', async () => {
  const env = { ...process.env }
  delete env.BV_AUTOMATION
  const child = spawn(PROGRAM, ['--automation'], { env, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (d) => (stderr += d))
  const code = await new Promise((resolve) => child.on('exit', resolve))
  assert.equal(code, 2)
  assert.match(stderr, /--automation is only accepted when the environment holds BV_AUTOMATION=1/)
})
