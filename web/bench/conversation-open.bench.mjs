// Benchmark: opening an agent conversation whose local copy holds 5,000
// messages, with the service delayed by 2 s, next to one of 50 messages.
// Prints the time from the click on the card to the first message painted
// (from the local copy, the service has not answered yet) and the frame
// times while scrolling back through the history page by page.
//
// The built page runs in Debian's Chromium against the development service;
// the shell stand-in of the browser journeys answers the message-cache
// commands from an in-memory copy of N messages, as the host's store would.
//
//   node bench/conversation-open.bench.mjs        (after the web build)
import { launchBrowser, startDevservice, startStatic } from '../tests/e2e/harness.mjs'
import { shellStandIn } from '../tests/e2e/shell-standin.mjs'

const SIZES = [50, 5000]
const SERVICE_DELAY_MS = 2000
const SCROLL_FRAMES = 240

// The stored history of N messages, as the host's store would answer it.
function history(conversationId, count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `local-${i + 1}`,
    conversation_id: conversationId,
    role: i % 2,
    kind: 'text',
    content: i % 2 ? `第 ${i + 1} 条回答：一切顺利。\n\n\`\`\`js\nconsole.log(${i})\n\`\`\`` : `第 ${i + 1} 个问题：今天的进度如何？`,
    extra_json: null,
    seq: i + 1,
    created_at: 1_700_000_000_000 + i * 60_000,
  }))
}

const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor((s.length - 1) * p))] ?? NaN
}

async function run(browser, service, site, count, hold) {
  await service.control('POST', '/reset')
  const state = await service.control('GET', '/state')
  const conv = state.conversations.find((c) => c.title === '长对话（分页测试）')
  // Opening: the service answers after 2 s. Scrolling back: the service
  // holds its answer, so every older page comes from the local copy.
  await service.control('POST', '/script', {
    method: 'GET',
    path: `/api/agents/${conv.agent_id}/conversations/${conv.id}/messages`,
    ...(hold ? { hang: true } : { delay_ms: SERVICE_DELAY_MS }),
    times: 50,
  })
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  await context.addInitScript((api) => (window.__BV_API_BASE__ = api), service.api)
  await context.addInitScript(shellStandIn, { api: service.api, rows: history(conv.id, count) })
  const page = await context.newPage()
  try {
    await page.goto(`${site.origin}/login`)
    await page.fill('input[name=email]', service.email)
    await page.fill('input[name=password]', service.password)
    await page.click('button.login-submit')
    await page.waitForURL((u) => u.pathname === '/messages')
    await page.locator(`.side-agent[data-agent-id="${conv.agent_id}"]`).click()
    const card = page.locator(`.conv-shell.card[data-thread-id="${conv.thread_id}"]`)
    await card.waitFor()
    // The local page is in before the service answers (it is held 2 s).
    await page.waitForFunction((tid) => document.querySelector(`.conv-shell.card[data-thread-id="${tid}"]`), conv.thread_id)
    const openMs = await page.evaluate(async (tid) => {
      const title = document.querySelector(`.conv-shell.card[data-thread-id="${tid}"] .cs-title`)
      const started = performance.now()
      title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
      await new Promise((resolve) => {
        const check = () => {
          if (document.querySelector('.conv-shell.focus .msg-bubble')) requestAnimationFrame(() => resolve())
          else requestAnimationFrame(check)
        }
        check()
      })
      return performance.now() - started
    }, conv.thread_id)
    const serviceAnswered = await page.evaluate(() => document.querySelectorAll('.conv-shell.focus .msg-bubble').length)
    const frames = await page.evaluate(async (n) => {
      const list = document.querySelector('.conv-shell.focus .chat-list')
      const times = []
      let last = performance.now()
      for (let i = 0; i < n; i++) {
        list.scrollTop = Math.max(0, list.scrollTop - 240)
        list.dispatchEvent(new Event('scroll'))
        await new Promise((r) => requestAnimationFrame(r))
        const now = performance.now()
        times.push(now - last)
        last = now
      }
      return { times, shown: document.querySelectorAll('.conv-shell.focus .msg-bubble').length }
    }, SCROLL_FRAMES)
    return { count, openMs, firstBubbles: serviceAnswered, frameMedian: pct(frames.times, 0.5), frameP95: pct(frames.times, 0.95), shownAfterScroll: frames.shown }
  } finally {
    await context.close()
  }
}

const service = await startDevservice()
const site = await startStatic()
const browser = await launchBrowser()
try {
  const results = []
  for (const n of SIZES) {
    const open = await run(browser, service, site, n, false)
    const scroll = await run(browser, service, site, n, true)
    await service.control('DELETE', '/script')
    results.push({ ...open, frameMedian: scroll.frameMedian, frameP95: scroll.frameP95, shownAfterScroll: scroll.shownAfterScroll })
  }
  console.log(`conversation open (service delayed 2 s; while scrolling back it holds its answer), ${SCROLL_FRAMES} scroll frames, Chromium headless`)
  console.log('messages stored | click → first paint (ms) | bubbles at first paint | scroll frame median / p95 (ms) | bubbles after scrolling')
  for (const r of results) {
    console.log(`${String(r.count).padStart(15)} | ${r.openMs.toFixed(1).padStart(23)} | ${String(r.firstBubbles).padStart(22)} | ${r.frameMedian.toFixed(1)} / ${r.frameP95.toFixed(1)} | ${r.shownAfterScroll}`)
  }
} finally {
  await browser.close()
  await site.stop()
  await service.stop()
}
