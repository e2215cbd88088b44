// The profile page and message attachments in the real window: the name, the
// dark theme, the log tail without the token, attachments downloaded by the
// host and shown from the local copy, the image viewer, a file shown in its
// folder through the desktop's default handler, and clearing the cache.
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { signIn, waitFirstRun, waitPath } from './lib/steps.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

const tab = async (s, name) => (await s.waitFind(`.bv-tab[data-tab="${name}"]`)).click()

/** The background colour of the first element matching selector, as "r,g,b". */
const background = (s, selector) =>
  s.script(
    'const m = getComputedStyle(document.querySelector(arguments[0])).backgroundColor.match(/\\d+/g); return m ? m.slice(0, 3).join(",") : ""',
    selector,
  )
const isDark = (rgb) => rgb.split(',').map(Number).reduce((a, b) => a + b, 0) < 3 * 100

test('profile: the name changes everywhere, Escape closes the settings, the theme turns dark and stays, the log tail never holds the token', async (t) => {
  await inWorld(t, async (w) => {
    const s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    await tab(s, 'me')
    await waitPath(s, '/me')
    await waitFor(async () => (await (await s.waitFind('[data-testid="profile-name"]')).text()) === '演示用户', { what: 'the account name' })

    await (await s.find('[data-testid="profile-name"]')).click()
    const input = await s.waitFind('[data-testid="name-input"]')
    await input.clear()
    await input.type('Ada 测试\uE007') // Enter saves
    await waitFor(async () => (await (await s.waitFind('[data-testid="profile-name"]')).text()) === 'Ada 测试', { what: 'the new name' })
    assert.equal(w.service.svc.state.accountByEmail('demo@brivane.test').name, 'Ada 测试')
    // The tab bar's avatar shows the new initial at once.
    await waitFor(async () => (await (await s.find('.bv-tab[data-tab="me"]')).text()).includes('A'), { what: 'the tab avatar' })

    // Escape closes the settings dialog, as it closes every other dialog.
    await (await s.waitFind('.me-settings .me-row.link')).click()
    const close = await s.waitFind('[data-testid="settings-dialog"] .sm-close')
    await close.type('\uE00C')
    await waitFor(async () => (await s.findAll('[data-testid="settings-dialog"]')).length === 0, { what: 'the settings dialog closed by Escape' })

    assert.ok(!isDark(await background(s, '.card')))
    await (await s.find('[data-testid="dark-switch"]')).click()
    await waitFor(async () => isDark(await background(s, '.card')), { what: 'a dark card' })
    assert.equal(await s.script('return document.documentElement.getAttribute("data-theme")'), 'dark')
    const again = await w.restart()
    await waitFor(async () => (await again.script('return document.documentElement.getAttribute("data-theme")')) === 'dark', {
      what: 'the dark theme after a restart',
    })

    const token = await again.script('return localStorage.getItem("bv_token")')
    assert.ok(token)
    const tail = await again.asyncScript(
      'const done = arguments[0]; window.__BRIVANE__.invoke("log_tail", { lines: 200 }).then(done, (e) => done("ERR " + e))',
    )
    assert.ok(typeof tail === 'string' && tail.split('\n').length > 5, 'the log has lines')
    assert.ok(!tail.includes(token), 'the token never reaches the log')
    assert.ok(!tail.includes(token.split('.').at(-1)), 'nor its signature')
  })
})

/** A default handler for files and folders that records what it was asked to open. */
function installRecorder(w) {
  const data = path.join(w.tmp, 'data')
  const config = path.join(w.tmp, 'config')
  const log = path.join(w.tmp, 'opened.log')
  const script = path.join(w.tmp, 'record-open.sh')
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`)
  chmodSync(script, 0o755)
  mkdirSync(path.join(data, 'applications'), { recursive: true })
  writeFileSync(
    path.join(data, 'applications', 'bv-record.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %U\nMimeType=inode/directory;application/pdf;text/plain;image/png;application/octet-stream;\nNoDisplay=true\n`,
  )
  const defaults = ['inode/directory', 'application/pdf', 'text/plain', 'image/png', 'application/octet-stream']
  writeFileSync(path.join(config, 'mimeapps.list'), `[Default Applications]\n${defaults.map((m) => `${m}=bv-record.desktop`).join('\n')}\n`)
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [])
}

test('attachments: the host downloads them, pictures come from the local copy, a file is shown in its folder, clearing the cache frees them', async (t) => {
  await inWorld(t, async (w) => {
    const opened = installRecorder(w)
    const s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    // Before that the first-run screen may still take the room's place.
    await waitFirstRun(s)
    await waitFor(
      () => s.script('const r = [...document.querySelectorAll(".side-row")].find((e) => e.textContent.includes("产品讨论组")); if (r) r.click(); return !!r'),
      { what: 'the group room in the sidebar' },
    )

    // The chart arrives as a picture of another member: once the host has it,
    // the thumbnail is drawn from the local copy, and so is the viewer.
    const localThumb = 'const i = document.querySelector(".att-thumb img"); return i && i.src.startsWith("bvfile://") && i.naturalWidth > 0'
    await waitFor(() => s.script(localThumb), { what: 'the chart drawn from the local copy' })
    await s.script('document.querySelector(".att-thumb").scrollIntoView({ block: "center" })')
    await (await s.find('.att-thumb')).click()
    await waitFor(
      () => s.script('const i = document.querySelector("[data-testid=image-viewer] img"); return i && i.src.startsWith("bvfile://") && i.naturalWidth > 0'),
      { what: 'the image viewer showing the local copy' },
    )
    await w.shot('attachments-image-viewer')
    await s.script('window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))')
    await waitFor(async () => (await s.findAll('[data-testid=image-viewer]')).length === 0, { what: 'the viewer to close' })

    // The report: downloaded by the host, shown in its folder by a click, opened by "打开".
    const reportRow = '[...document.querySelectorAll("[data-testid=file-row]")].find((r) => r.textContent.includes("季度报告.pdf"))'
    await waitFor(() => s.script(`const r = ${reportRow}; return !!r && r.dataset.state === "2"`), { what: 'the report downloaded' })
    assert.match(await s.script(`return ${reportRow}.textContent`), /300\.0 KB · 已下载/)
    await s.script(`const r = ${reportRow}; r.scrollIntoView({ block: "center" }); r.click()`)
    await waitFor(() => opened().some((u) => u.includes('/files/')), { what: 'the folder shown' })
    await s.script(`${reportRow}.querySelector(".fr-open").click()`)
    await waitFor(() => opened().some((u) => /\.pdf$/.test(decodeURIComponent(u))), { what: 'the report opened' })
    for (const u of opened()) assert.ok(decodeURIComponent(u).includes('/com.brivane.desktop/files/'), `only the app's files are opened: ${u}`)

    // The storage card counts them; clearing the cache frees them.
    await tab(s, 'me')
    await waitPath(s, '/me')
    const files = async () => (await (await s.waitFind('[data-testid="storage-figures"]')).text()).match(/附件 ([\d.]+ [KMG]?B)/)?.[1]
    await waitFor(async () => (await files()) !== '0 B', { what: 'the downloaded files counted' })
    await (await s.find('[data-testid="clear-files"]')).click()
    await s.waitText('[data-testid="storage-status"]', '已清空附件缓存')
    assert.equal(await files(), '0 B')
  })
})
