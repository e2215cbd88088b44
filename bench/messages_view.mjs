// The messages view at scale, in Debian's Chromium against the development
// service: a sidebar of 500 more group rooms and 200 more agents, and a room
// of 10,000 messages opened from the local copy, next to the seeded sidebar
// and a 20-message room. The desktop shell is stood in by a page script whose
// local copy holds each room's rows in memory (the host's own read is timed
// by bench_db_store); the service's message page is held back 2 s so the
// local copy is what paints first. Median and spread of N runs.
//
//   node bench/messages_view.mjs [N]        (after building web: build/web/dist)
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
process.env.BV_WEB_DIST ||= path.resolve(here, '../build/web/dist')
process.env.BV_DEVSERVICE_DIR ||= path.resolve(here, '../devservice')
const { launchBrowser, startDevservice, startStatic } = await import('../web/tests/e2e/harness.mjs')

const RUNS = Number(process.argv[2]) || 5

// Records when a selector first paints: a mutation observer notes it and the
// next animation frame stamps the time.
function probeScript() {
  window.__bvMarks = {}
  window.__bvWatch = (name, selector) => {
    const check = () => {
      if (window.__bvMarks[name] || !document.querySelector(selector)) return false
      requestAnimationFrame(() => (window.__bvMarks[name] ||= performance.now()))
      return true
    }
    if (check()) return
    const obs = new MutationObserver(() => check() && obs.disconnect())
    obs.observe(document, { childList: true, subtree: true })
  }
}

// A shell stand-in: room_messages_recent answers the newest rows of the room
// from memory; everything else answers null.
function shellScript(rowsByRoom) {
  window.__BRIVANE__ = {
    invoke: async (name, args) => {
      if (name === 'room_messages_recent') {
        const rows = rowsByRoom[args.roomId] || []
        return rows.slice(Math.max(0, rows.length - args.limit))
      }
      if (name === 'stream_status') return { state: 'idle' }
      return null
    },
    listen: async () => () => {},
    app: { getVersion: async () => '' },
    window: { isMaximized: async () => false, setBackgroundColor: async () => {} },
  }
}

function storedRows(roomId, n, accounts) {
  const rows = []
  const start = 1_700_000_000_000
  for (let i = 1; i <= n; i++) {
    rows.push({
      id: `${roomId}-m${i}`, account_id: accounts[0], conversation_id: roomId, thread_id: `room:${roomId}`, room_id: roomId,
      role: 0, kind: 'text', content: `消息 ${i}：进度同步`, seq: i, created_at: start + i * 30_000, state: 1, origin: 0, revoked: 0,
      extra_json: JSON.stringify({ files: [], sender_account_id: accounts[i % 2], sender_name: i % 2 ? '林小雨' : '演示用户' }),
    })
  }
  return rows
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const spread = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`

async function measure(browser, service, site, { rowsByRoom, roomTitle }) {
  const { access_token: token } = await service.control('POST', '/token', { email: service.email })
  const context = await browser.newContext()
  await context.addInitScript(probeScript)
  await context.addInitScript(shellScript, rowsByRoom)
  await context.addInitScript(
    ([api, t]) => {
      window.__BV_API_BASE__ = api
      localStorage.setItem('bv_token', t)
      localStorage.setItem('bv_first_sync', '1')
    },
    [service.api, token],
  )
  const page = await context.newPage()
  await page.goto(`${site.origin}/messages`, { waitUntil: 'commit' })
  await page.evaluate(() => window.__bvWatch('sidebar', '.side-row'))
  await page.waitForFunction(() => window.__bvMarks.sidebar)
  const view = await page.evaluate(() => window.__bvMarks.sidebar)
  const start = await page.evaluate(() => {
    window.__bvWatch('room', '.room-msgs .msg-row')
    return performance.now()
  })
  await page.locator('.side-row', { hasText: roomTitle }).first().click()
  await page.waitForFunction(() => window.__bvMarks.room)
  const room = (await page.evaluate(() => window.__bvMarks.room)) - start
  await context.close()
  return { view, room }
}

const service = await startDevservice()
const site = await startStatic()
const browser = await launchBrowser()
try {
  const state = await service.control('GET', '/state')
  const accounts = [state.demo.account_id, state.accounts.find((a) => a.email === 'lin@brivane.test').id]
  const cases = []
  // seeded: 2 rooms, 3 agents; the group room holds 44 messages, shown from a local copy of 20
  const seededGroup = state.rooms.find((r) => r.type === 1)
  cases.push({ name: 'seeded sidebar, 20-message room', rowsByRoom: { [seededGroup.id]: storedRows(seededGroup.id, 20, accounts) }, roomTitle: '产品讨论组', bulk: null })
  cases.push({ name: '500 rooms + 200 agents, 10,000-message room', rowsByRoom: null, roomTitle: '大量消息群', bulk: { rooms: 500, agents: 200, messages: 10_000 } })

  for (const c of cases) {
    await service.control('POST', '/reset')
    if (c.bulk) {
      const { big_room: big } = await service.control('POST', '/bulk', c.bulk)
      c.rowsByRoom = { [big]: storedRows(big, 10_000, accounts) }
    }
    await service.control('POST', '/script', { method: 'GET', path: '/api/rooms/', prefix: true, times: 1000, delay_ms: 2000 })
    const views = []
    const rooms = []
    for (let i = 0; i < RUNS; i++) {
      const r = await measure(browser, service, site, c)
      views.push(r.view)
      rooms.push(r.room)
    }
    await service.control('DELETE', '/script')
    console.log(`${c.name}: view first paint ${median(views).toFixed(0)} ms (${spread(views)}), room from the local copy ${median(rooms).toFixed(0)} ms (${spread(rooms)})`)
  }
} finally {
  await browser.close()
  await site.stop()
  await service.stop()
}
