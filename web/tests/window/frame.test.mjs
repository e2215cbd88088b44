// The application frame in the real window: the tab bar, the title bar's
// window buttons, and closing to the tray with its one-time hint.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { test } from 'node:test'
import { pagePath, signIn, waitPath } from './lib/steps.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

const TRAY_HINT = '已最小化到托盘，应用仍在接收消息'

test('the tabs open their views; the disabled tab does nothing', async (t) => {
  await inWorld(t, async (w) => {
    const s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    const tabs = [
      ['approvals', '/approvals', '审批'],
      ['contacts', '/contacts', '通讯录'],
      ['me', '/me', '我'],
      ['messages', '/messages', '消息'],
    ]
    for (const [id, path, section] of tabs) {
      await (await s.waitFind(`.bv-tab[data-tab="${id}"]`)).click()
      await waitPath(s, path)
      await waitFor(async () => (await (await s.find('.bv-titlebar-section')).text()) === `· ${section}`, { what: `section ${section}` })
      assert.equal(await (await s.find('.bv-tab.active')).attribute('data-tab'), id)
    }
    const ai = await s.find('.bv-tab[data-tab="ai"]')
    assert.equal(await ai.property('disabled'), true)
    assert.equal(await ai.attribute('aria-disabled'), 'true')
    await (await s.waitFind('.bv-tab[data-tab="me"]')).click()
    await waitPath(s, '/me')
    await s.script('arguments[0].click()', ai) // even a scripted click
    assert.equal(await pagePath(s), '/me')
    assert.equal((await s.findAll('.bv-tab.active')).length, 1)
  })
})

const windowButton = (s, label) => s.find(`.bv-titlebar-btn[aria-label="${label}"]`)

// While the window is hidden, WebDriver commands that need the page may
// wait for it: the checks after hiding look at the X server and the
// notification daemon instead.
function mapState(w) {
  return new Promise((resolve, reject) =>
    execFile('xwininfo', ['-name', 'Brivane'], { env: { ...process.env, DISPLAY: w.display } }, (err, stdout) =>
      err ? reject(err) : resolve(/Map State: (\w+)/.exec(stdout)?.[1] ?? ''),
    ),
  )
}

test('the title bar maximises and restores the window; close hides it to the tray with a one-time hint', async (t) => {
  await inWorld(t, async (w) => {
    const s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    const maximized = () => s.script('return document.querySelector(".bv-window").classList.contains("maximized")')
    await (await windowButton(s, 'maximize')).click()
    await waitFor(maximized, { what: 'the maximised frame' })
    await (await windowButton(s, 'maximize')).click()
    await waitFor(async () => !(await maximized()), { what: 'the restored frame' })

    assert.equal(await mapState(w), 'IsViewable')
    assert.deepEqual((await w.notifications()).filter((n) => n.body === TRAY_HINT), [])
    // A WebDriver click waits for the page to render again, which a hidden
    // window never does: the click is scripted and not awaited.
    await s.script('const b = arguments[0]; setTimeout(() => b.click(), 0)', await windowButton(s, 'close'))
    await waitFor(async () => (await mapState(w)) === 'IsUnMapped', { what: 'the window hidden to the tray' })
    await waitFor(async () => (await w.notifications()).some((n) => n.body === TRAY_HINT), { what: 'the tray hint' })
  })
})
