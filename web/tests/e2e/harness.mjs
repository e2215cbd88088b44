// End-to-end harness: the development service on a free loopback port, a
// small static server for the built page, and Debian's Chromium through
// playwright-core. Nothing here skips: a missing piece fails the suite.
import { spawn } from 'node:child_process'
import { existsSync, readFileSync, statSync } from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { after, before } from 'node:test'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { serviceControl } from '../service-control.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const webDir = path.resolve(here, '../..')

export const CHROMIUM = process.env.BV_CHROMIUM || '/usr/bin/chromium'
export const DIST_DIR = process.env.BV_WEB_DIST || path.join(webDir, 'dist')
export const DEVSERVICE_DIR = process.env.BV_DEVSERVICE_DIR || path.resolve(webDir, '../devservice')

/** Starts `node devservice --port 0`; resolves with {origin, api, email, password, control, stop}. */
export async function startDevservice() {
  if (!existsSync(path.join(DEVSERVICE_DIR, 'index.js'))) {
    throw new Error(`development service not found at ${DEVSERVICE_DIR} (set BV_DEVSERVICE_DIR)`)
  }
  const child = spawn(process.execPath, [DEVSERVICE_DIR, '--host', '127.0.0.1', '--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  child.stderr.on('data', (d) => (stderr += d))
  const lines = createInterface({ input: child.stdout })
  const read = []
  const info = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`devservice did not start: ${stderr}`)), 15_000)
    child.on('exit', (code) => reject(new Error(`devservice exited with ${code}: ${stderr}`)))
    lines.on('line', (line) => {
      read.push(line)
      if (read.length === 2) {
        clearTimeout(timer)
        const origin = /^devservice listening on (http:\/\/\S+)$/.exec(read[0])
        const demo = /^demo account: (\S+) \/ (\S+)$/.exec(read[1])
        if (!origin || !demo) reject(new Error(`unexpected devservice output: ${read.join(' | ')}`))
        else resolve({ origin: origin[1], email: demo[1], password: demo[2] })
      }
    })
  })
  lines.on('line', () => {}) // keep draining
  const control = (method, sub, body) => serviceControl(info.origin, method, sub, body)
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve()
      child.once('exit', () => resolve())
      child.kill('SIGTERM')
    })
  return { ...info, api: `${info.origin}/api`, control, stop }
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
}

/** Serves the built page like the embedded asset table: unknown paths give index.html. */
export async function startStatic(dir = DIST_DIR) {
  const index = path.join(dir, 'index.html')
  if (!existsSync(index)) throw new Error(`no built page at ${dir} (run the web build first)`)
  const root = path.resolve(dir)
  const server = http.createServer((req, res) => {
    let rel
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    } catch {
      rel = '/'
    }
    let file = path.resolve(root, `.${rel}`)
    if (!file.startsWith(root + path.sep) || !existsSync(file) || !statSync(file).isFile()) file = index
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' })
    res.end(readFileSync(file))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  return { origin, stop: () => new Promise((r) => server.close(() => r())) }
}

/**
 * Debian's Chromium, headless. playwright-core gives each launch a fresh
 * temporary --user-data-dir and removes it on close; every test then opens
 * its own browser context, so no storage leaks between tests.
 */
export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}`)
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

/**
 * One development service, one static server for the built page and one
 * browser for the whole file: registers the file's before/after hooks and
 * answers the object whose fields they fill.
 */
export function useWorld() {
  const world = { service: null, site: null, browser: null }
  before(async () => {
    world.service = await startDevservice()
    world.site = await startStatic()
    world.browser = await launchBrowser()
  })
  after(async () => {
    await world.browser?.close()
    await world.site?.stop()
    await world.service?.stop()
  })
  return world
}
