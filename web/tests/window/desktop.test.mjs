// The program on the desktop: a start at login (--minimized) opened from the
// tray's menu over D-Bus while an XEmbed system tray docks its icon, the
// window's identity (class and icon) and the tray's logo, the window's first
// frames when it opens from the tray, and the page's confirmations in the
// host's own dialog.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { assertThemeFrames, sampleFirstFrames } from './lib/first-frames.mjs'
import { readPngArgb } from './lib/png.mjs'
import { signIn, waitFirstRun, waitPath } from './lib/steps.mjs'
import { Element, waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

const rootDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
const logo = (size) => readPngArgb(path.join(rootDir, 'icons', 'hicolor', `${size}x${size}.png`))
const desktopEntry = readFileSync(path.join(rootDir, 'packaging', 'com.brivane.desktop.desktop'), 'utf8')

/** The ids of the top-level windows the window manager manages. */
async function clientWindows(w) {
  const out = await w.run('xprop', ['-root', '-notype', '_NET_CLIENT_LIST'])
  return out.match(/0x[0-9a-f]+/g) || []
}

/** One window's properties as xprop prints them. */
const props = (w, id, ...names) => w.run('xprop', ['-id', id, '-notype', ...names])

/** The program's windows: those of class com.brivane.desktop. */
async function programWindows(w) {
  const out = []
  for (const id of await clientWindows(w)) if ((await props(w, id, 'WM_CLASS')).includes('"com.brivane.desktop"')) out.push(id)
  return out
}

/** The tray item's bus name (org.kde.StatusNotifierItem-PID-N), once it is on the bus. */
function trayItem(w) {
  return waitFor(
    async () => {
      const names = await w.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames'])
      return names.match(/org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+/)?.[0] || null
    },
    { what: 'the tray item on the bus' },
  )
}

/** Chooses the tray menu's item labelled label, as a panel does (dbusmenu "clicked"). */
async function chooseTrayItem(w, item, label) {
  const layout = await w.run('gdbus', ['call', '--session', '--dest', item, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '@as []'])
  const id = layout.match(new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`))?.[1]
  assert.ok(id, `no menu item ${label} in ${layout}`)
  await w.run('gdbus', ['call', '--session', '--dest', item, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event', '--', id, 'clicked', '<0>', '0'])
}

/** The item's IconPixmap: [{width, height, argb}] from its ARGB32 bytes in network order. */
async function iconPixmaps(w, item) {
  const out = await w.run('gdbus', ['call', '--session', '--dest', item, '--object-path', '/StatusNotifierItem', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'IconPixmap'])
  return [...out.matchAll(/\((\d+), (\d+), \[byte ([^\]]*)\]\)/g)].map(([, width, height, bytes]) => {
    const b = bytes.split(',').map((x) => Number(x.trim()))
    const argb = []
    for (let i = 0; i < b.length; i += 4) argb.push(((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0)
    return { width: Number(width), height: Number(height), argb }
  })
}

/** _NET_WM_ICON as [{width, height, argb}]. */
async function windowIcons(w, id) {
  const out = await props(w, id, '32c', '_NET_WM_ICON')
  const nums = (out.split('=')[1] || '').split(',').map((x) => Number(x.trim())).filter((n) => !Number.isNaN(n))
  const icons = []
  for (let i = 0; i + 2 <= nums.length; ) {
    const [width, height] = [nums[i], nums[i + 1]]
    icons.push({ width, height, argb: nums.slice(i + 2, i + 2 + width * height) })
    i += 2 + width * height
  }
  return icons
}

test('desktop: a start at login opened from the tray reaches sign-in and signs in; the window and tray carry the product identity; minimise and open again', async (t) => {
  let windowsWhileHidden
  let trayIcon
  let firstFrames
  await inWorld(
    t,
    async (w) => {
      // Opened from the tray, the window shows the page, its own background
      // from its first frame: sign-in works.
      const s = w.session
      await s.waitFind('.login-page')
      await s.screenshot()
      assertThemeFrames(await firstFrames.stop(), 'light')
      await signIn(s)
      await waitPath(s, '/messages')
      assert.deepEqual(windowsWhileHidden, [], 'a start at login shows no window')
      assert.deepEqual(
        trayIcon.map((i) => [i.width, i.height]),
        [[64, 64]],
      )
      assert.ok(trayIcon[0].argb.every((v, i) => v === logo(64).argb[i]), 'the tray shows the logo')

      // The window's class matches the desktop entry; its icon is the logo at the usual sizes.
      const [win] = await programWindows(w)
      assert.ok(win, 'the program has a window')
      assert.match(await props(w, win, 'WM_CLASS'), /= "com\.brivane\.desktop", "com\.brivane\.desktop"/)
      assert.match(desktopEntry, /^StartupWMClass=com\.brivane\.desktop$/m)
      const icons = await windowIcons(w, win)
      assert.deepEqual(
        icons.map((i) => i.width),
        [16, 24, 32, 48, 64, 128, 256],
      )
      for (const icon of icons) {
        const want = logo(icon.width)
        assert.equal(icon.height, want.height)
        assert.ok(icon.argb.every((v, i) => v === want.argb[i]), `the ${icon.width} px icon is the logo`)
      }

      // Minimised by the title bar and opened from the tray again (the
      // journey fails on any toolkit critical this prints).
      const mapState = async () => /Map State: (\w+)/.exec(await w.run('xwininfo', ['-id', win]))?.[1]
      for (let round = 0; round < 2; round++) {
        await s.script('const b = arguments[0]; setTimeout(() => b.click(), 0)', await s.find('.bv-titlebar-btn[aria-label="minimize"]'))
        await waitFor(async () => (await mapState()) === 'IsUnMapped', { what: 'the window minimised' })
        await chooseTrayItem(w, await trayItem(w), '打开 Brivane')
        await waitFor(async () => (await mapState()) === 'IsViewable', { what: 'the window opened from the tray' })
      }
      await waitPath(s, '/messages')
    },
    {
      args: ['--minimized'],
      systemTray: true,
      whileStarting: async (w) => {
        const item = await trayItem(w)
        windowsWhileHidden = await programWindows(w)
        trayIcon = await iconPixmaps(w, item)
        firstFrames = sampleFirstFrames(w)
        await chooseTrayItem(w, item, '打开 Brivane')
      },
    },
  )
})

/** The first element matching selector whose own text is text, once there. */
async function waitByText(s, selector, text) {
  const ref = await waitFor(
    () => s.script('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) || null', selector, text),
    { what: `${selector} with text ${JSON.stringify(text)}` },
  )
  return new Element(s, Object.values(ref)[0])
}

/** The names of the group's members in its settings. */
const memberNames = (s) => s.script(`return [...document.querySelectorAll('.drawer .dr-row .dr-value')].map((e) => e.textContent.trim())`)

/** Clicks the member's remove link from the page (the dialog that follows holds the page). */
async function askToRemove(s, name) {
  const row = await waitFor(
    () => s.script(`return [...document.querySelectorAll('.drawer .dr-row')].find((r) => r.querySelector('.dr-value')?.textContent.trim() === arguments[0]) || null`, name),
    { what: `the member row of ${name}` },
  )
  await s.script(`const b = arguments[0].querySelector('.link.danger'); setTimeout(() => b.click(), 0)`, row)
}

/** Waits for the host's dialog over the main window; returns its window id. */
async function waitDialog(w, before) {
  return waitFor(
    async () => {
      for (const id of await clientWindows(w)) {
        if (before.includes(id)) continue
        if ((await props(w, id, 'WM_TRANSIENT_FOR')).includes('window id')) return id
      }
      return null
    },
    { what: 'the confirm dialog' },
  )
}

test('desktop: the page confirms in the host dialog: declining keeps the member, accepting removes it; prompts answer alike', async (t) => {
  await inWorld(t, async (w) => {
    const s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    // Before that the first-run screen may still take the room's place.
    await waitFirstRun(s)
    await (await waitByText(s, '.side-row .srow-name', '产品讨论组')).click()
    await (await s.waitFind('.room-head [aria-label="更多"]')).click()
    await (await waitByText(s, '.more-menu button', '⚙ 群设置')).click()
    await waitFor(async () => (await memberNames(s)).includes('Alex Chen'), { what: 'Alex Chen among the members' })
    const before = await clientWindows(w)

    // Escape declines: nothing changes.
    await askToRemove(s, 'Alex Chen')
    const dialog = await waitDialog(w, before)
    const title = await props(w, dialog, '_NET_WM_NAME', 'WM_NAME')
    assert.match(title, /_NET_WM_NAME = "Brivane"/)
    assert.doesNotMatch(title, /bv:|localhost|JavaScript/)
    await w.run('xdotool', ['windowactivate', '--sync', dialog, 'key', 'Escape'])
    await waitFor(async () => !(await clientWindows(w)).includes(dialog), { what: 'the dialog to close' })
    assert.ok((await memberNames(s)).includes('Alex Chen'))

    // Enter accepts: the member is removed.
    await askToRemove(s, 'Alex Chen')
    const again = await waitDialog(w, before)
    await w.run('xdotool', ['windowactivate', '--sync', again, 'key', 'Return'])
    await waitFor(async () => !(await memberNames(s)).includes('Alex Chen'), { what: 'Alex Chen removed' })

    // A prompt in the same dialog: Enter hands over the text typed, Escape answers null.
    for (const [typed, key, want] of [['abc', 'Return', 'abc'], ['abc', 'Escape', null]]) {
      const open = await clientWindows(w)
      await s.script('window.__bvAnswer = undefined; setTimeout(() => { window.__bvAnswer = prompt("名称", "原名") }, 0)')
      const dlg = await waitDialog(w, open)
      // (xdotool's type takes every argument after it as text: the key is a call of its own)
      await w.run('xdotool', ['windowactivate', '--sync', dlg, 'type', typed])
      await w.run('xdotool', ['key', key])
      await waitFor(async () => !(await clientWindows(w)).includes(dlg), { what: 'the prompt to close' })
      assert.equal(await s.script('return window.__bvAnswer'), want)
    }
  })
})
