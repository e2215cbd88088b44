// The tour of the legibility check: the fixtures it needs in the
// development service, the main screens it opens one after another, and the
// passes over them at each window size and theme.
import assert from 'node:assert/strict'
import { serviceControl } from '../../service-control.mjs'
import { AUDIT, judge } from './legibility.mjs'
import { open, signIn, waitFirstRun, waitPath } from './steps.mjs'
import { waitFor } from './webdriver.mjs'

const control = (w, method, sub, body) => serviceControl(w.service.origin, method, sub, body)

// A group name as long as a title may be (64 characters).
const LONG_GROUP = '产品讨论组·跨部门季度规划与发布协调工作小组（含设计研发测试运营市场销售客服法务财务人事行政采购）长名称'.padEnd(64, '长').slice(0, 64)

const FIND = `const [sel, text] = arguments
  const el = [...document.querySelectorAll(sel)].find((e) => e.offsetParent !== null && e.textContent.includes(text || ''))`

const present = (s, selector, text = '') => s.script(`${FIND}; return !!el`, selector, text)

function press(s, selector, text = '') {
  return waitFor(() => s.script(`${FIND}; if (!el || el.disabled) return false; el.scrollIntoView({ block: 'center' }); el.click(); return true`, selector, text), {
    what: `${selector}${text ? ` with ${JSON.stringify(text)}` : ''} to click`,
  })
}

const shown = (s, selector, text = '') => waitFor(() => present(s, selector, text), { what: `${selector}${text ? ` with ${JSON.stringify(text)}` : ''}` })

/** Resizes the window until the page's viewport is width x height. */
export async function resize(s, width, height) {
  let want = { width, height }
  for (let i = 0; i < 3; i++) {
    await s.cmd('POST', '/window/rect', want)
    const got = await waitFor(() => s.script('return [innerWidth, innerHeight]'), { what: 'the viewport size' })
    if (got[0] === width && got[1] === height) return
    want = { width: want.width + width - got[0], height: want.height + height - got[1] }
  }
  const got = await s.script('return [innerWidth, innerHeight]')
  assert.deepEqual(got, [width, height], 'the viewport size')
}

async function setTheme(s, theme) {
  await s.script('localStorage.setItem("bv_theme", arguments[0])', theme)
}

/** Opens a route with a full load (the stored theme applies at mount). */
async function load(s, path) {
  await open(s, path)
  await waitFor(() => s.script('return document.readyState === "complete" && !!document.querySelector("#app > *")'), { what: 'the page' })
  await waitPath(s, path)
}

// The pages settle (skeletons, fonts, finite transitions and animations)
// before they are measured; endless ones (typing dots, spinners) carry no text.
async function settle(s) {
  await waitFor(() => s.script('return !document.querySelector(".bv-skeleton, .skeleton")'), { what: 'the skeletons to go' })
  await s.asyncScript('const done = arguments[0]; document.fonts.ready.then(() => done(true))')
  await waitFor(
    () =>
      s.script(
        'return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity)',
      ),
    { what: 'the transitions to end' },
  )
}

async function openAgentConversation(s, conv) {
  await load(s, '/messages')
  await waitFirstRun(s)
  await press(s, `.side-agent[data-agent-id="${conv.agent_id}"]`)
  await waitFor(
    () => s.script('const t = document.querySelector(arguments[0]); if (!t) return false; t.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); return true', `.conv-shell.card[data-thread-id="${conv.thread_id}"] .cs-title`),
    { what: 'the conversation card' },
  )
  await shown(s, `.conv-shell.focus[data-thread-id="${conv.thread_id}"]`)
}

const pendingInline = (s) => s.script('return document.querySelectorAll(".conv-shell.focus .inline-approval").length')

/** The screens, each opened from a fresh load; gives [name, ready, check?] in order. */
export function screens(w, fx) {
  const s = () => w.session
  return [
    ['messages', async () => {
      await load(s(), '/messages')
      await shown(s(), '.side-row .srow-name', LONG_GROUP)
    }],
    ['agent conversation with inline approvals', async () => {
      await openAgentConversation(s(), fx.conv)
      await waitFor(async () => (await pendingInline(s())) >= 4, { what: 'the pending inline approvals' })
    }, async () => {
      // Pending approvals never crowd out the message list or the text area.
      const [list, text] = await s().script(`
        const h = (sel) => { const r = document.querySelector(sel)?.getBoundingClientRect(); return r && r.bottom <= innerHeight + 1 ? Math.round(r.height) : 0 }
        return [h('.conv-shell.focus .chat-list'), h('.conv-shell.focus textarea.ci-text')]`)
      const found = []
      if (list < 120) found.push(`the message list is ${list}px tall beside the pending approvals`)
      if (text < 30) found.push(`the text area is ${text}px tall beside the pending approvals`)
      return found
    }],
    ['group room with a mention', async () => {
      await load(s(), '/messages')
      await press(s(), '.side-row', LONG_GROUP)
      await shown(s(), '.room-msgs .msg-row')
    }],
    ['room settings', async () => {
      await load(s(), '/messages')
      await press(s(), '.side-row', LONG_GROUP)
      await shown(s(), '.room-msgs .msg-row')
      await press(s(), '.room-head [aria-label="更多"]')
      await press(s(), '.more-menu button', '群设置')
      await shown(s(), '[data-testid="drawer-title-edit"]')
    }],
    ['approvals, pending', async () => {
      await load(s(), '/approvals')
      await shown(s(), '.approval-card')
    }],
    ['approvals, done', async () => {
      await load(s(), '/approvals')
      await press(s(), '.approval-tabs [data-tab="done"]')
      await shown(s(), '.done-row')
    }],
    ['contacts with a request', async () => {
      await load(s(), '/contacts')
      await press(s(), '[data-role="new-friends"]')
      await shown(s(), '[data-request-id]')
    }],
    ['agent detail with its pairing card', async () => {
      await load(s(), '/contacts')
      await press(s(), `[data-section="agents"] .row[data-agent-id="${fx.conv.agent_id}"]`)
      await shown(s(), '[data-panel="agent"] [data-role="bot-key"]')
    }],
    ['profile', async () => {
      await load(s(), '/me')
      await shown(s(), '[data-testid="profile-name"]')
    }],
    ['settings', async () => {
      await load(s(), '/me')
      await press(s(), '.me-row.link', '语言')
      await shown(s(), '[data-testid="settings-dialog"]')
    }],
    ['shared-agent page', async () => {
      await load(s(), `/s/${encodeURIComponent(fx.shareId)}`)
      await shown(s(), '.share-chat')
    }],
    ['update dialog', async () => {
      await load(s(), '/messages')
      await s().script(
        `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('UpdateStore')
           .applyUpdateState({ stage: 'available', version: '9.9.0', notes: '修复了若干问题。\\n改进了深色主题。' })`,
      )
      await shown(s(), '.bv-update-box')
    }],
  ]
}


// A name of 64 characters without a space, and one of 32 Han characters.
// Capitals: about as wide as such a name gets.
export const LONG_LATIN = 'KONSTANTINOPOLITANISCHERDUDELSACKPFEIFENMACHERGESELLSCHAFTSVORSITZENDER'.slice(0, 64)
export const LONG_HAN = '中华人民共和国国家发展和改革委员会宏观经济研究院产业经济与技术经济研究所'.slice(0, 32)

/**
 * Replaces the demo account's lists in the development service with count
 * items each, named from names in turn (see the service's /fill). Gives what
 * listScreens needs.
 */
export async function fillLists(w, count, names) {
  const filled = await control(w, 'POST', '/fill', { count, names })
  const state = await control(w, 'GET', '/state')
  const conv = state.conversations.find((c) => c.agent_id === filled.agents[0]) || null
  return { count, names, conv }
}

const count = (s, selector) => s.script('return [...document.querySelectorAll(arguments[0])].filter((e) => e.offsetParent !== null).length', selector)

async function shownCount(s, selector, n, emptySelector) {
  if (!n) return shown(s, emptySelector)
  await waitFor(async () => (await count(s, selector)) >= n, { what: `${n} of ${selector}` })
}

async function openFirstGroup(s) {
  await load(s, '/messages')
  await press(s, '[data-section="groups"] .side-row')
  await shown(s, '.room-msgs .msg-row')
}

/**
 * The screens of every list of the views with the lists fillLists made: the
 * sidebar's sections, an agent's messages and a room's (with file rows), the
 * room's members, approvals pending and done, contacts and requests, and an
 * agent's detail. Screens of a room or an agent are left out when there is none.
 */
export function listScreens(w, lx) {
  const s = () => w.session
  const n = lx.count
  const all = [
    ['sidebar', async () => {
      await load(s(), '/messages')
      await shownCount(s(), '.side-agent, .side-row', 3 * n, '[data-section="contacts"]')
    }],
    n && ['agent messages', async () => {
      await openAgentConversation(s(), lx.conv)
      await waitFor(async () => (await count(s(), '.conv-shell.focus .chat-list .row')) >= n, { what: 'the messages' })
    }],
    n && ['room messages', () => openFirstGroup(s()), async () => {
      // Unread messages of others are drawn with a lighter bubble than read ones.
      const [read, unread] = await s().script(`
        const bg = (sel) => { const el = document.querySelector(sel); return el ? getComputedStyle(el).backgroundColor : null }
        return [bg('.msg-row:not(.unread):not(.own) .msg-bubble:not(.at-me) .ai-bubble'), bg('.msg-row.unread:not(.own) .msg-bubble:not(.at-me) .ai-bubble')]`)
      return read && unread && read === unread ? [`unread room messages have the bubble of read ones (${read})`] : []
    }],
    n && ['room members', async () => {
      await openFirstGroup(s())
      await press(s(), '.room-head [aria-label="更多"]')
      await press(s(), '.more-menu button', '群设置')
      await shownCount(s(), '.drawer .dr-row', n + 1)
    }],
    ['approvals, pending', async () => {
      await load(s(), '/approvals')
      await shownCount(s(), '.approval-card', n, '[data-role="empty"]')
    }],
    ['approvals, done', async () => {
      await load(s(), '/approvals')
      await press(s(), '.approval-tabs [data-tab="done"]')
      await shownCount(s(), '.done-row', n, '[data-role="empty"]')
    }],
    ['contacts', async () => {
      await load(s(), '/contacts')
      await shownCount(s(), '.contacts-view .row[data-agent-id], .contacts-view .row[data-contact-id]', 2 * n, '[data-role="new-friends"]')
    }],
    ['contact requests', async () => {
      await load(s(), '/contacts')
      await press(s(), '[data-role="new-friends"]')
      await shownCount(s(), '[data-request-id]', n, '[data-panel="new-friends"]')
    }],
    n && ['agent detail', async () => {
      await load(s(), '/contacts')
      await press(s(), `[data-section="agents"] .row[data-agent-id="${lx.conv.agent_id}"]`)
      await shown(s(), '[data-panel="agent"] [data-role="share"]')
    }],
  ]
  return all.filter(Boolean)
}

/**
 * Fixtures in the development service and a signed-in session: a 64-character
 * group name, one decided approval, a share of the agent of "周报整理".
 * Gives what the screens need.
 */
export async function prepare(w) {
  await control(w, 'POST', '/config', { reply_delay_ms: 50, reply_piece_ms: 10 })
  const state = await control(w, 'GET', '/state')
  const group = state.rooms.find((r) => r.type === 1)
  w.service.svc.state.rooms.get(group.id).title = LONG_GROUP
  const conv = state.conversations.find((c) => c.title === '周报整理')
  const { approval } = await control(w, 'POST', '/approval', { action: 'shell', payload_preview: 'echo decided', risk_level: 2 })
  await control(w, 'POST', '/approval/decide', { id: approval.id, status: 'approved' })
  // Pending approvals of the conversation's agent fill the composer's list.
  for (const preview of ['rsync -av ./dist/ deploy@example.com:/srv/www/', 'echo "a long line of output ' + 'x'.repeat(160) + '"', 'systemctl restart nginx']) {
    await control(w, 'POST', '/approval', { agent_id: conv.agent_id, action: 'shell', payload_preview: preview, risk_level: 2, expires_in_s: 3600 })
  }

  const s = w.session
  await signIn(s)
  await waitPath(s, '/messages')
  const token = await s.script('return localStorage.getItem("bv_token") || sessionStorage.getItem("bv_token")')
  const made = await fetch(`${w.service.origin}/api/agents/${encodeURIComponent(conv.agent_id)}/shares`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ access_num: 0, shared_info: '有效期:7 天' }),
  }).then((r) => r.json())
  const shareId = made.data?.share_id ?? made.data?.id
  assert.ok(shareId, `share: ${JSON.stringify(made)}`)
  return { conv, shareId }
}

/**
 * Visits every screen in the light and then the dark theme at width x
 * height; gives the failures as lines (an empty list when all is well).
 * list: [name, ready, check?] as screens() and listScreens() give them; check
 * gives more failures of the screen as drawn. label names the data set.
 * only: names of the screens to visit (all when absent).
 */
export async function tour(w, list, width, height, { only, label = '' } = {}) {
  const s = w.session
  await resize(s, width, height)
  const light = new Map()
  const failures = []
  for (const theme of ['light', 'dark']) {
    await setTheme(s, theme)
    for (const [name, ready, check] of list) {
      if (only && !only.includes(name)) continue
      await ready()
      await settle(s)
      const result = await s.script(AUDIT)
      if (theme === 'light') for (const it of result.items) light.set(`${name}|${it.key}|${it.text}`, it.ratio)
      const own = new Map([...light].filter(([k]) => k.startsWith(`${name}|`)).map(([k, v]) => [k.slice(name.length + 1), v]))
      const found = judge(result, { dark: theme === 'dark', light: own })
      found.push(...(await meTab(s)))
      if (check) found.push(...(await check()))
      const where = `${label}${label ? ' ' : ''}${width}x${height}-${theme}-${name}`
      // BV_LEGIBILITY_SHOTS=1 keeps a picture of every screen, not only of failures.
      if (found.length || process.env.BV_LEGIBILITY_SHOTS) await w.shot(`legibility-${where.replace(/[^\w.-]+/g, '_')}`)
      if (found.length) {
        failures.push(...found.map((f) => `${label}${label ? ' ' : ''}${width}x${height} ${theme} · ${name}: ${f}`))
      }
    }
  }
  return failures
}

// The "me" tab shows the account's initial on every screen that has it.
async function meTab(s) {
  const [initial, name] = await s.script(`
    const el = document.querySelector('.bv-tab[data-tab="me"] .bv-avatar-initial')
    const me = JSON.parse(localStorage.getItem('bv_me') || 'null')
    return [el ? el.textContent.trim() : null, me && me.name]`)
  if (initial === null || !name) return []
  return initial === [...name][0].toUpperCase() || initial === [...name][0] ? [] : [`the "me" tab shows "${initial}", not the initial of "${name}"`]
}
