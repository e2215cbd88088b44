// A private world for one journey: a virtual X display (Xvfb) with a window
// manager (openbox, so minimise and maximise take effect), on request an
// XEmbed system tray (trayer) that docks the program's tray icon, the
// development service on the program's fixed port, and a private D-Bus
// session holding an unlocked gnome-keyring, a notification daemon (dunst)
// and WebKitWebDriver, which starts the real program (build/brivane
// --automation, BV_AUTOMATION=1) for each WebDriver session. Each journey has
// its own home folders, so the program's storage starts empty and survives a
// restart within the journey.
//
// Run under run_world.sh, which gives the suite a network namespace of its
// own where the kernel allows one, so port 8787 is free.
import { spawn, execFile } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { Session, driverReady, waitFor } from './webdriver.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const webDir = path.resolve(here, '../../..')
const rootDir = path.resolve(webDir, '..')

export const PROGRAM = process.env.BV_PROGRAM || path.join(rootDir, 'build', 'brivane')
export const DEVSERVICE_DIR = process.env.BV_DEVSERVICE_DIR || path.join(rootDir, 'devservice')
export const ARTIFACTS = process.env.BV_WINDOW_ARTIFACTS || path.join(rootDir, 'build', 'window-artifacts')
export const SERVICE_PORT = Number(process.env.BV_SERVICE_PORT || 8787)
const DRIVER = process.env.BV_WEBDRIVER || '/usr/bin/WebKitWebDriver'

const require = createRequire(import.meta.url)

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

// Xvfb picks a free display itself (-displayfd), so parallel suites never race for one.
function startXvfb(logs) {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    })
    let out = ''
    child.stderr.on('data', (d) => logs.push(`[xvfb] ${d}`))
    child.stdio[3].on('data', (d) => {
      out += d
      if (out.includes('\n')) resolve({ child, display: `:${out.trim()}` })
    })
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)))
  })
}

function stopChild(child, signal = 'SIGTERM') {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve()
    child.once('exit', () => resolve())
    child.kill(signal)
  })
}

// Ends a process group started with detached: true (the driver, the bus and
// everything on it, the program included).
function stopGroup(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve()
    child.once('exit', () => resolve())
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {
      resolve()
    }
  })
}

// Bounds a step that can hang (ending a session whose window is hidden):
// the limit only stops a hang; the world is torn down either way.
function bounded(promise, ms) {
  let timer
  return Promise.race([promise, new Promise((resolve) => (timer = setTimeout(resolve, ms)))]).finally(() => clearTimeout(timer))
}

/**
 * Opens the world and the first session. t: the node:test context (its name
 * names the failure screenshot). options.args: more arguments of the
 * program's first start (e.g. '--minimized'); options.whileStarting(world):
 * runs while the first session is being created, for a start that shows no
 * window until the test opens it (the session exists once the window does);
 * options.systemTray: an XEmbed system tray on the display, as desktops
 * without StatusNotifierItem support have; options.env: more environment
 * variables of the program (every start).
 * Resolves with the world; call close() at the end.
 */
export async function openWorld(t, options = {}) {
  for (const [what, file] of [
    ['program', PROGRAM],
    ['WebKitWebDriver', DRIVER],
    ['development service', path.join(DEVSERVICE_DIR, 'index.js')],
  ]) {
    if (!existsSync(file)) throw new Error(`${what} not found at ${file}`)
  }
  const logs = []
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'bv-window-'))
  const dirs = {
    HOME: path.join(tmp, 'home'),
    XDG_DATA_HOME: path.join(tmp, 'data'),
    XDG_CONFIG_HOME: path.join(tmp, 'config'),
    XDG_CACHE_HOME: path.join(tmp, 'cache'),
    XDG_RUNTIME_DIR: path.join(tmp, 'run'),
  }
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 })

  const world = { tmp, logs, session: null, service: null, xvfb: null, wm: null, tray: null, driver: null, busFile: path.join(tmp, 'bus') }
  try {
    world.xvfb = await startXvfb(logs)
    world.wm = spawn('openbox', ['--sm-disable'], {
      env: { PATH: process.env.PATH, ...dirs, DISPLAY: world.xvfb.display },
      stdio: 'ignore',
    })
    if (options.systemTray) {
      world.tray = spawn('trayer', [], { env: { PATH: process.env.PATH, ...dirs, DISPLAY: world.xvfb.display }, stdio: 'ignore' })
    }
    const { start } = require(DEVSERVICE_DIR)
    world.service = await start({ host: '127.0.0.1', port: SERVICE_PORT })
    const port = await freePort()
    world.driverBase = `http://127.0.0.1:${port}`
    // Inside the private bus: keyring unlocked, dunst, then the driver. When
    // the driver ends, dbus-run-session ends the bus and everything on it.
    const inner =
      'echo "$DBUS_SESSION_BUS_ADDRESS" > "$BV_BUS_FILE"; ' +
      'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; ' +
      'dunst >/dev/null 2>&1 & ' +
      `exec "${DRIVER}" --port=${port}`
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      ...dirs,
      DISPLAY: world.xvfb.display,
      NO_AT_BRIDGE: '1',
      NO_COLOR: '1',
      BV_AUTOMATION: '1',
      BV_BUS_FILE: world.busFile,
      ...(options.env || {}),
    }
    // Its own process group, so closing the world ends everything it started.
    world.driver = spawn('dbus-run-session', ['--', 'sh', '-c', inner], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true })
    world.driver.stdout.on('data', (d) => logs.push(`[driver] ${d}`))
    world.driver.stderr.on('data', (d) => logs.push(`[driver] ${d}`))
    await driverReady(world.driverBase)
    world.display = world.xvfb.display
    world.run = (cmd, args, options) => runInWorld(world, cmd, args, options)
    const first = newSession(world, options.args || [])
    if (options.whileStarting) {
      // The session waits for the window; a failure of the hook must not wait for it.
      first.catch(() => {})
      await options.whileStarting(world)
    }
    world.session = await first
  } catch (e) {
    await closeWorld(world, t, e)
    throw e
  }
  world.restart = async () => {
    await endSession(world)
    world.session = await newSession(world)
    return world.session
  }
  world.notifications = () => notificationHistory(world)
  world.shot = (name) => saveShot(world, name)
  world.close = (failure) => closeWorld(world, t, failure)
  return world
}

async function newSession(world, args = []) {
  const session = await Session.create(world.driverBase, {
    'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation', ...args] },
  })
  // The page has loaded its application before any journey step.
  await waitFor(() => session.script('return document.readyState === "complete" && !!document.querySelector("#app > *")'), {
    what: 'the page',
  })
  return session
}

// Ends the session: WebKit closes the web view and the program ends with it.
async function endSession(world) {
  const s = world.session
  world.session = null
  if (s) await s.delete()
}

async function saveShot(world, name) {
  if (!world.session) return null
  mkdirSync(ARTIFACTS, { recursive: true })
  const file = path.join(ARTIFACTS, `${name.replace(/[^\w.-]+/g, '_')}.png`)
  writeFileSync(file, await world.session.screenshot())
  return file
}

/** Runs a program on the world's display and bus; resolves with its standard output (a Buffer with encoding 'buffer'). */
function runInWorld(world, cmd, args, { encoding = 'utf8' } = {}) {
  const bus = readFileSync(world.busFile, 'utf8').trim()
  return new Promise((resolve, reject) => {
    execFile(
      cmd,
      args,
      { env: { ...process.env, DISPLAY: world.xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus }, maxBuffer: 64 << 20, encoding },
      (err, stdout, stderr) => (err ? reject(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${stderr}`)) : resolve(stdout)),
    )
  })
}

// GTK's and GDK's criticals in the program's output: each is a fault of ours.
export function toolkitCriticals(logs) {
  return logs.join('').split('\n').filter((line) => /\b(Gtk|Gdk)-CRITICAL\b/.test(line))
}

function notificationHistory(world) {
  const bus = readFileSync(world.busFile, 'utf8').trim()
  return new Promise((resolve, reject) => {
    execFile('dunstctl', ['history'], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus } }, (err, stdout) => {
      if (err) return reject(err)
      const data = JSON.parse(stdout).data?.[0] || []
      resolve(data.map((n) => ({ summary: n.summary?.data ?? '', body: n.body?.data ?? '' })))
    })
  })
}

async function closeWorld(world, t, failure) {
  if (failure && world.session) {
    try {
      const file = await saveShot(world, `failed-${t?.name || 'journey'}`)
      if (file) console.error(`screenshot of the failure: ${file}`)
    } catch (e) {
      console.error(`no failure screenshot: ${e.message}`)
    }
  }
  try {
    await bounded(endSession(world), 30_000)
  } catch {
    // the program may be gone already
  }
  await stopGroup(world.driver)
  await stopChild(world.tray)
  await stopChild(world.wm)
  await stopChild(world.xvfb?.child)
  if (world.service) await world.service.close()
  if (failure && world.logs.length) console.error(world.logs.join('').slice(-4000))
  try {
    // The web view's helper processes may still be finishing their caches.
    rmSync(world.tmp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
  } catch (e) {
    console.error(`left behind: ${world.tmp} (${e.message})`)
  }
}

/**
 * Runs body(world) in a fresh world (options as openWorld's); a failure keeps
 * a screenshot in the build folder and prints the driver's last output. A
 * GTK or GDK critical in the program's output fails the journey.
 */
export async function inWorld(t, body, options = {}) {
  const world = await openWorld(t, options)
  let failure
  try {
    await body(world)
    const criticals = toolkitCriticals(world.logs)
    if (criticals.length) throw new Error(`GTK/GDK criticals in the program's output:\n${criticals.join('\n')}`)
  } catch (e) {
    failure = e
    throw e
  } finally {
    await world.close(failure)
  }
}
