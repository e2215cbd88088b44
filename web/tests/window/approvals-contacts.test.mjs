// Approvals, contact requests, agent pairing and sharing, and the shared-agent
// page in the real window, with live frames from the development service
// reaching the page through the host's event stream.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { serviceControl } from '../service-control.mjs'
import { open, pagePath, signIn, waitPath } from './lib/steps.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

const control = (w, method, sub, body) => serviceControl(w.service.origin, method, sub, body)

// Page-side lookups: the first element matching a selector whose text
// contains a given text (any element when the text is empty).
const FIND = `const [sel, text] = arguments
  const el = [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(text || ''))`

/** Whether such an element is there. */
const present = (s, selector, text = '') => s.script(`${FIND}; return !!el`, selector, text)

/** The text of such an element ('' while there is none). */
const textOf = (s, selector, text = '') => s.script(`${FIND}; return el ? el.textContent.trim() : ''`, selector, text)

/**
 * Clicks such an element once it is there, scrolled into view and clicked
 * from the page (a WebDriver click refuses an element outside the view).
 */
function press(s, selector, text = '') {
  return waitFor(() => s.script(`${FIND}; if (!el || el.disabled) return false; el.scrollIntoView({ block: 'center' }); el.click(); return true`, selector, text), {
    what: `${selector}${text ? ` with ${JSON.stringify(text)}` : ''} to click`,
  })
}

/** Types into the first field matching selector (focused from the page first). */
async function fill(s, selector, value) {
  await waitFor(() => s.script('const f = document.querySelector(arguments[0]); if (!f) return false; f.scrollIntoView({ block: "center" }); f.focus(); return true', selector), {
    what: selector,
  })
  const field = await s.find(selector)
  await field.clear()
  await field.type(value)
}

/** The number on a tab of the tab bar (0 without a badge). */
const tabBadge = async (s, tab) => Number((await textOf(s, `.bv-tab[data-tab="${tab}"] .bv-tab-badge`)) || 0)

const badgeIs = (s, tab, n, what) => waitFor(async () => (await tabBadge(s, tab)) === n, { what: `${what} (badge ${n})` })

/** Waits until a tab's badge shows what the view counts (more than none); gives that number. */
const settledBadge = (s, tab, count, what) =>
  waitFor(async () => {
    const n = await count()
    return n > 0 && (await tabBadge(s, tab)) === n ? n : null
  }, { what: `the ${tab} badge to match ${what}` })

/** Signs in (options as signIn takes them) and opens a tab of the tab bar; gives the session. */
async function signInTo(w, tab, path, options) {
  const s = w.session
  await signIn(s, options)
  await waitPath(s, '/messages')
  await press(s, `.bv-tab[data-tab="${tab}"]`)
  await waitPath(s, path)
  return s
}

/** What Ctrl+V pastes from the desktop's clipboard into a fresh text area. */
async function pasteClipboard(s) {
  await s.script(`
    document.getElementById('paste-here')?.remove()
    const f = document.createElement('textarea')
    f.id = 'paste-here'
    f.style.cssText = 'position:fixed;top:8px;left:8px;width:400px;height:200px;z-index:99999'
    document.body.appendChild(f)
    f.focus()`)
  const field = await s.find('#paste-here')
  await field.type('\uE009v\uE000')
  const text = await waitFor(async () => field.property('value'), { what: 'the pasted text' })
  await s.script('document.getElementById("paste-here").remove()')
  return text
}

const shareStreams = async (w, shareId) => (await control(w, 'GET', '/streams')).streams.filter((x) => x.share_id === shareId).length

test('approvals: a live approval raises the tab badge; approving it here and rejecting another elsewhere lower it; both are listed as decided', async (t) => {
  await inWorld(t, async (w) => {
    const s = await signInTo(w, 'approvals', '/approvals')
    const pendingCards = () => s.script('return document.querySelectorAll(".approval-card").length')
    const before = await settledBadge(s, 'approvals', pendingCards, 'the pending cards')

    const { approval } = await control(w, 'POST', '/approval', { action: 'shell', payload_preview: 'echo live-approval', risk_level: 3 })
    const card = `.approval-card[data-approval-id="${approval.id}"]`
    await waitFor(async () => (await textOf(s, card)).includes('echo live-approval'), { what: 'the live approval card' })
    await badgeIs(s, 'approvals', before + 1, 'the badge to rise')

    await press(s, `${card} .btn.approve`)
    await waitFor(async () => !(await present(s, card)), { what: 'the approved card to leave' })
    await badgeIs(s, 'approvals', before, 'the badge to fall')

    // Decided elsewhere: the frame removes the card and the badge follows.
    const otherId = await s.script('return document.querySelector(".approval-card").getAttribute("data-approval-id")')
    await control(w, 'POST', '/approval/decide', { id: otherId, status: 'rejected' })
    await waitFor(async () => !(await present(s, `.approval-card[data-approval-id="${otherId}"]`)), { what: 'the card decided elsewhere to leave' })
    await badgeIs(s, 'approvals', before - 1, 'the badge to fall again')
    assert.equal(await pendingCards(), before - 1)

    await press(s, '.approval-tabs [data-tab="done"]')
    await waitFor(async () => (await textOf(s, `.done-row[data-approval-id="${approval.id}"]`)).includes('已批准'), { what: 'the approved row' })
    await waitFor(async () => (await textOf(s, `.done-row[data-approval-id="${otherId}"]`)).includes('已拒绝'), { what: 'the rejected row' })
    assert.equal(w.service.svc.state.approvals.get(approval.id).status, 'approved')
  })
})

test('contacts: a request from another person arrives live; accepting it puts them in the contact list and lowers the badge', async (t) => {
  await inWorld(t, async (w) => {
    const s = await signInTo(w, 'contacts', '/contacts')
    await waitFor(() => present(s, '[data-section="contacts"] .row'), { what: 'the contact list' })
    // The seeded request counts on the tab and on 新的朋友 alike.
    const before = await settledBadge(s, 'contacts', async () => Number(await textOf(s, '[data-role="request-count"]')), 'the pending requests')

    await control(w, 'POST', '/contact-request', { from_email: 'window.friend@brivane.test', from_name: '窗口好友', message: '窗口里加个好友' })
    await badgeIs(s, 'contacts', before + 1, 'the contact badge to rise')
    await waitFor(async () => (await textOf(s, '[data-role="request-count"]')) === String(before + 1), { what: 'the request count of 新的朋友' })

    await press(s, '[data-role="new-friends"]')
    await waitFor(async () => (await textOf(s, '[data-request-id]', '窗口好友')).includes('窗口里加个好友'), { what: 'the request row' })
    assert.equal(await present(s, '[data-section="contacts"] .row', '窗口好友'), false)
    const requestId = await s.script(`${FIND}; return el.getAttribute('data-request-id')`, '[data-request-id]', '窗口好友')
    await press(s, `[data-request-id="${requestId}"] button.primary`, '同意')
    await waitFor(async () => present(s, '[data-section="contacts"] .row', '窗口好友'), { what: 'the new contact in the list' })
    await badgeIs(s, 'contacts', before, 'the contact badge to fall')
  })
})

test('agents and shares: create an agent, copy its pairing, share it with a password; a signed-out visitor signs in, chats, and leaving stops the share stream', async (t) => {
  await inWorld(t, async (w) => {
    let s = await signInTo(w, 'contacts', '/contacts', { remember: false })
    await press(s, '[data-role="add-entry"]')
    await press(s, '.add-menu .item', '添加智能体')
    await fill(s, '[data-panel="add-agent"] input', '窗口助手')
    await press(s, '[data-panel="add-agent"] button.primary', '创建智能体')
    await waitFor(async () => (await textOf(s, '[data-panel="agent"]')).includes('窗口助手'), { what: 'the new agent panel' })
    const agentId = await s.script('return document.querySelector("[data-panel=agent]").getAttribute("data-agent-id")')
    const agent = w.service.svc.state.agents.get(agentId)
    assert.equal(agent?.name, '窗口助手')
    // The card shows the key masked and no snippet: both are reached only by copying.
    const card = await textOf(s, '[data-panel="agent"]')
    assert.equal(await textOf(s, '[data-role="bot-key"]'), '••••••••••')
    assert.ok(!card.includes(agent.gateway_key) && !card.includes('BRIVANE_BOT_KEY'), card)

    const toast = (text) => waitFor(async () => (await textOf(s, '.bv-toast')).includes(text), { what: `the toast ${text}` })

    // The pairing information reaches the desktop's clipboard: bot id, key, snippet.
    await press(s, '[data-role="copy-pairing"]')
    await toast('已复制')
    const copied = await pasteClipboard(s)
    const [copiedId, copiedKey, ...snippetLines] = copied.split('\n')
    assert.deepEqual([copiedId, copiedKey], [agent.bot_id, agent.gateway_key])
    assert.ok(snippetLines.includes(`BRIVANE_BOT_KEY=${agent.gateway_key}`), copied)

    // The plug-in update needs the runtime: refused with the service's text
    // while it is away; delivered once the user ran the snippet and it connected.
    await press(s, '[data-panel="agent"] button.link', '更新插件')
    await toast('智能体离线，连接未就绪')
    await control(w, 'POST', '/agent', { agent_id: agentId, status: 1 })
    await press(s, '[data-panel="agent"] button.link', '更新插件')
    await toast('已在会话里下发更新指令')

    await press(s, '[data-panel="agent"] [data-role="share"]')
    await waitFor(() => present(s, '[data-dialog="share"] .state', '暂无分享'), { what: 'the empty share list' })
    await press(s, '[data-dialog="share"] .bv-dialog-foot button', '新建分享')
    await press(s, '[data-dialog="share"] .choices button', '1 天')
    await fill(s, '[data-dialog="share"] input[type="password"]', 'window-pw')
    await press(s, '[data-dialog="share"] .row-btns button.primary', '创建')
    const link = await waitFor(() => textOf(s, '[data-dialog="share"] [data-role="share-link"]'), { what: 'the share link' })
    assert.match(await textOf(s, '[data-dialog="share"] .share-row'), /有口令/)
    const shareId = decodeURIComponent(new URL(link).pathname.split('/').pop())
    assert.ok(w.service.svc.state.shares.get(shareId)?.password_hash, 'the share has a password')

    // The program starts again signed out (no remember-me): a visitor opens the link.
    s = await w.restart()
    await open(s, `/s/${encodeURIComponent(shareId)}`)
    await waitFor(() => present(s, '.share-card p', '该分享设置了访问口令'), { what: 'the password gate' })
    await fill(s, '.share-card input[type="password"]', 'window-pw')
    await press(s, '.share-card button.primary', '进入对话')
    await waitFor(() => present(s, '.share-card p', '访问分享对话需要先登录账号'), { what: 'the sign-in gate' })
    await press(s, '.share-card button.primary', '去登录')
    await signIn(s, { email: 'lin@brivane.test', remember: false })
    await waitPath(s, `/s/${shareId}`)

    await fill(s, '.share-card input[type="password"]', 'wrong')
    await press(s, '.share-card button.primary', '进入对话')
    await waitFor(async () => (await textOf(s, '.share-card .err')).includes('口令不正确'), { what: 'the wrong-password error' })
    await fill(s, '.share-card input[type="password"]', 'window-pw')
    await press(s, '.share-card button.primary', '进入对话')
    await waitFor(() => present(s, '.share-chat'), { what: 'the shared chat' })
    await waitFor(async () => (await shareStreams(w, shareId)) === 1, { what: 'the share stream to open' })

    await fill(s, '.share-chat textarea', '你好，窗口')
    await press(s, '.share-chat .composer button.primary', '发送')
    await waitFor(() => present(s, '.share-chat .msg.user', '你好，窗口'), { what: 'the sent message' })
    await waitFor(
      () => s.script('const r = [...document.querySelectorAll(".share-chat .msg.assistant")].pop(); return !!r && r.dataset.streaming === "false" && r.textContent.includes("收到：你好，窗口")'),
      { what: 'the streamed reply to end' },
    )
    // An approval asked for inside a reply shows the operation from the service's record.
    await fill(s, '.share-chat textarea', '请审批这个操作')
    await press(s, '.share-chat .composer button.primary', '发送')
    await waitFor(() => present(s, '.share-chat .inline-approval .ia-op', 'sudo systemctl restart nginx'), { what: "the approval card with the record's operation" })

    const storage = await s.script('return JSON.stringify([{ ...localStorage }, { ...sessionStorage }])')
    assert.doesNotMatch(storage, /window-pw/)

    // Leaving the page (as the host's navigate event does) stops the share stream.
    await s.script('document.querySelector("#app").__vue_app__.config.globalProperties.$router.push("/messages")')
    await waitPath(s, '/messages')
    await waitFor(async () => (await shareStreams(w, shareId)) === 0, { what: 'the share stream to stop' })
    assert.equal(await pagePath(s), '/messages')
  })
})
