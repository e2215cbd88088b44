// Benchmark: the composers with a long text. For the agent conversation's
// composer, the group room's composer and the shared-agent page's composer,
// and for texts of 1 KB, 10 KB and 100 KB (BENCH_SIZES, e.g. 100000,1000000),
// prints the time from a paste to the next painted frame, from one more
// typed character to the next frame (the cost of every keystroke while the
// text is held), and from Enter to the frame in which the composer is empty
// again. A bare text area on the same page is the floor: what the browser
// itself needs to take and lay out that much text. The last line gives the
// goal (each step within GOAL_FACTOR times the floor's time for the same step,
// a floor under FLOOR_MIN_MS counting as FLOOR_MIN_MS) and the worst ratio.
//
// The built page runs in Debian's Chromium against the development service
// (agent conversations with the shell stand-in of the browser journeys).
//
//   node bench/composer-paste.bench.mjs        (after the web build)
import { launchBrowser, startDevservice, startStatic } from '../tests/e2e/harness.mjs'
import { shellStandIn } from '../tests/e2e/shell-standin.mjs'

const SIZES = (process.env.BENCH_SIZES || "1000,10000,100000").split(",").map(Number)
const RUNS = 3
const GOAL_FACTOR = 4
const FLOOR_MIN_MS = 100

// A text of about `size` characters: lines of words, with a few mentions.
function longText(size) {
  const line = '今天的进度：接口联调完成，@Alex 请看一下 review 意见，下一步写测试。 '
  let out = ''
  while (out.length < size) out += line + (out.length % 7 === 0 ? '\n' : '')
  return out.slice(0, size)
}

// Runs in the page: paste, one more character, then Enter, each timed to the
// second animation frame after it (the frame in which the result is painted).
async function measure([selector, text, sendEnter]) {
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  const el = document.querySelector(selector)
  el.focus()
  el.value = ''
  el.dispatchEvent(new InputEvent('input', { bubbles: true }))
  await frames()

  let t = performance.now()
  const data = new DataTransfer()
  data.setData('text/plain', text)
  const paste = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true })
  el.dispatchEvent(paste)
  if (!paste.defaultPrevented) {
    el.value = text
    el.setSelectionRange(text.length, text.length)
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }))
  }
  el.dispatchEvent(new KeyboardEvent('keyup', { key: 'v', ctrlKey: true, bubbles: true }))
  await frames()
  const pasteMs = performance.now() - t

  t = performance.now()
  el.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true }))
  el.setRangeText('x', el.value.length, el.value.length, 'end')
  el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }))
  el.dispatchEvent(new KeyboardEvent('keyup', { key: 'x', bubbles: true }))
  await frames()
  const keyMs = performance.now() - t

  let enterMs = NaN
  if (sendEnter) {
    t = performance.now()
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }))
    const started = performance.now()
    while (document.querySelector(selector)?.value && performance.now() - started < 60_000) await frames()
    await frames()
    enterMs = performance.now() - t
  }
  return { pasteMs, keyMs, enterMs }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]

async function openApp(browser, service, site) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } })
  await context.addInitScript((api) => (window.__BV_API_BASE__ = api), service.api)
  await context.addInitScript(shellStandIn, { api: service.api, rows: [] })
  const page = await context.newPage()
  await page.goto(`${site.origin}/login`)
  await page.fill('input[name=email]', service.email)
  await page.fill('input[name=password]', service.password)
  await page.click('button.login-submit')
  await page.waitForURL((u) => u.pathname === '/messages')
  await page.waitForFunction(() => localStorage.getItem('bv_first_sync') === '1')
  await page.locator('.first-run').waitFor({ state: 'detached' })
  return { context, page }
}

async function surfaces(page, state, site) {
  const share = state.shares.find((s) => !s.has_password && s.status === 1)
  const conv = state.conversations.find((c) => c.title === '周报整理')
  return [
    {
      name: 'agent conversation',
      selector: '.conv-shell.focus textarea.ci-text',
      open: async () => {
        await page.locator(`.side-agent[data-agent-id="${conv.agent_id}"]`).click()
        await page.locator(`.conv-shell.card[data-thread-id="${conv.thread_id}"] .cs-title`).click()
        await page.locator(`.conv-shell.focus[data-thread-id="${conv.thread_id}"]`).waitFor()
      },
    },
    {
      name: 'group room',
      selector: 'textarea.composer-input',
      open: async () => {
        await page.locator('.side-row', { hasText: '产品讨论组' }).click()
        await page.locator('textarea.composer-input').waitFor()
      },
    },
    {
      name: 'shared-agent page',
      selector: '.share-chat .composer textarea',
      open: async () => {
        await page.goto(`${site.origin}/s/${encodeURIComponent(share.id)}`)
        await page.locator('.share-chat .composer textarea').waitFor()
      },
      // the page takes the next message once the reply to the last one ended
      ready: () => page.locator('.share-chat .gen-row').waitFor({ state: 'detached', timeout: 120_000 }),
    },
    {
      name: 'bare text area (floor)',
      selector: 'textarea#bench-floor',
      open: () =>
        page.evaluate(() => {
          const ta = document.createElement('textarea')
          ta.id = 'bench-floor'
          // the page's own font: the default monospace face shapes long CJK text
          // through font fallback, over a minute at 1 MB, and is no floor
          ta.style.cssText = 'position:fixed;left:0;bottom:0;width:600px;height:80px;z-index:99;font:inherit;font-size:14px'
          ta.addEventListener('keydown', (e) => {
            if (e.key === 'Enter') ta.value = ''
          })
          document.body.append(ta)
        }),
    },
  ]
}

const service = await startDevservice()
const site = await startStatic()
const browser = await launchBrowser()
try {
  await service.control('POST', '/reset')
  const state = await service.control('GET', '/state')
  const rows = []
  for (const size of SIZES) {
    const text = longText(size)
    const { context, page } = await openApp(browser, service, site)
    try {
      for (const s of await surfaces(page, state, site)) {
        await s.open()
        const runs = []
        for (let i = 0; i < RUNS; i++) {
          await s.ready?.()
          runs.push(await page.evaluate(measure, [s.selector, text, true]))
        }
        if (process.env.BENCH_VERBOSE) console.error(s.name, size, JSON.stringify(runs))
        rows.push({ surface: s.name, size, paste: median(runs.map((r) => r.pasteMs)), key: median(runs.map((r) => r.keyMs)), enter: median(runs.map((r) => r.enterMs)) })
      }
    } finally {
      await context.close()
    }
  }
  console.log(`composers with a long text, median of ${RUNS} runs, Chromium headless`)
  console.log('surface                  | text (chars) | paste → frame (ms) | one key → frame (ms) | Enter → empty composer (ms)')
  for (const r of rows) {
    console.log(`${r.surface.padEnd(24)} | ${String(r.size).padStart(12)} | ${r.paste.toFixed(1).padStart(18)} | ${r.key.toFixed(1).padStart(20)} | ${r.enter.toFixed(1).padStart(10)}`)
  }
  let worst = { ratio: 0, what: '' }
  for (const r of rows) {
    const floor = rows.find((f) => f.size === r.size && f.surface.startsWith('bare'))
    if (!floor || r === floor) continue
    for (const step of ['paste', 'key', 'enter']) {
      const ratio = r[step] / Math.max(floor[step], FLOOR_MIN_MS)
      if (ratio > worst.ratio) worst = { ratio, what: `${r.surface}, ${r.size} chars, ${step}` }
    }
  }
  const met = worst.ratio <= GOAL_FACTOR ? 'met' : 'NOT met'
  console.log(`goal: each step within ${GOAL_FACTOR}x the bare text area (floor at least ${FLOOR_MIN_MS} ms); worst ratio ${worst.ratio.toFixed(2)} (${worst.what}): ${met}`)
} finally {
  await browser.close()
  await site.stop()
  await service.stop()
}
