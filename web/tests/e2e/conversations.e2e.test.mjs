// Agent conversations in Debian's Chromium against the development service,
// with the shell stand-in of shell-standin.mjs (message cache in memory, the
// service's event stream relayed as `frame` events); everything else is the
// real page and service.
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { useWorld } from './harness.mjs'
import { shellStandIn } from './shell-standin.mjs'

const world = useWorld()

async function openApp(rows = []) {
  const context = await world.browser.newContext({ viewport: { width: 1280, height: 860 } })
  await context.addInitScript((a) => (window.__BV_API_BASE__ = a), world.service.api)
  await context.addInitScript(shellStandIn, { api: world.service.api, rows })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  await page.goto(`${world.site.origin}/login`)
  await page.fill('input[name=email]', world.service.email)
  await page.fill('input[name=password]', world.service.password)
  await page.click('button.login-submit')
  await page.waitForURL((u) => u.pathname === '/messages')
  // the first-run check (and, with an empty local copy, its sync) is over
  await page.waitForFunction(() => localStorage.getItem('bv_first_sync') === '1')
  await page.locator('.first-run').waitFor({ state: 'detached' })
  return { context, page, errors }
}

async function openConversation(page, conv) {
  await page.locator(`.side-agent[data-agent-id="${conv.agent_id}"]`).click()
  await page.locator(`.conv-shell.card[data-thread-id="${conv.thread_id}"] .cs-title`).click()
  await page.locator(`.conv-shell.focus[data-thread-id="${conv.thread_id}"]`).waitFor()
}

async function send(page, text) {
  const box = page.locator('.conv-shell.focus textarea.ci-text')
  await box.fill(text)
  await box.press('Enter')
}

const focusBubbles = (page) => page.locator('.conv-shell.focus .msg-bubble')

describe('agent conversations', () => {
  let state
  let weekly
  before(async () => {
    await world.service.control('POST', '/reset')
    await world.service.control('POST', '/config', { reply_delay_ms: 300, reply_piece_ms: 60 })
    state = await world.service.control('GET', '/state')
    weekly = state.conversations.find((c) => c.title === '周报整理')
  })

  let stored = []

  it('sends, shows the streamed reply with its steps and typing line, ends it, and hands it to the local copy', async () => {
    const { context, page, errors } = await openApp()
    try {
      // the first start filled the empty local copy with every conversation's recent page
      const synced = await page.evaluate(() => new Set(window.__hostCache().map((r) => r.conversation_id)).size)
      assert.ok(synced >= 3, `synced ${synced} conversations`)
      await openConversation(page, weekly)
      await send(page, '请用中文总结：星河计划的进度')
      const mine = focusBubbles(page).filter({ hasText: '星河计划的进度' })
      await mine.waitFor()
      await page.locator('.conv-shell.focus .reply-indicator').waitFor()
      const reply = focusBubbles(page).filter({ hasText: '收到：请用中文总结：星河计划的进度' })
      await reply.waitFor()
      await reply.locator('.agent-thought').filter({ hasText: '执行过程 · 2 步' }).waitFor()
      await page.locator('.conv-shell.focus .reply-indicator').waitFor({ state: 'detached' })
      assert.equal(await reply.locator('.dot-flashing').count(), 0)
      await page.waitForFunction(() => window.__hostCache().some((r) => r.role === 1 && r.content.includes('星河计划')))
      stored = await page.evaluate(() => window.__hostCache())
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('opens from the local copy while the service holds its answer', async () => {
    assert.ok(stored.length > 0)
    const path = `/api/agents/${weekly.agent_id}/conversations/${weekly.id}/messages`
    await world.service.control('POST', '/script', { method: 'GET', path, hang: true, times: 5 })
    const { context, page } = await openApp(stored)
    try {
      await openConversation(page, weekly)
      await focusBubbles(page).filter({ hasText: '收到：请用中文总结：星河计划的进度' }).waitFor()
      // the service was asked and has not answered
      const asked = await world.service.control('GET', `/log?method=GET&path=${encodeURIComponent(path)}`)
      assert.ok(asked.requests.length >= 1)
    } finally {
      await context.close()
      await world.service.control('DELETE', '/script')
    }
  })

  it('retries a send that failed with a 5xx, and it lands once', async () => {
    const path = `/api/agents/${weekly.agent_id}/conversations/${weekly.thread_id}/chat/send`
    await world.service.control('POST', '/script', { method: 'POST', path, status: 503, times: 1 })
    const { context, page } = await openApp()
    try {
      await openConversation(page, weekly)
      await send(page, '重试测试 retry-503')
      const reply = focusBubbles(page).filter({ hasText: '收到：重试测试 retry-503' })
      await reply.waitFor({ timeout: 15000 })
      assert.equal(await page.locator('.conv-shell.focus .fail-line.retry').count(), 0)
      const log = await world.service.control('GET', `/log?method=POST&path=${encodeURIComponent(path)}`)
      assert.equal(log.requests.filter((e) => String(e.body).includes('retry-503')).length, 2)
    } finally {
      await context.close()
    }
  })

  it('approves an inline approval raised inside a reply before its countdown ends', async () => {
    const { context, page } = await openApp()
    try {
      await openConversation(page, weekly)
      const before = await page.locator('.conv-shell.focus .inline-approval').count()
      await send(page, '请审批这个操作')
      const cards = page.locator('.conv-shell.focus .inline-approval')
      await page.waitForFunction((n) => document.querySelectorAll('.conv-shell.focus .inline-approval').length > n, before)
      const card = cards.last()
      assert.match(await card.locator('.ia-status').innerText(), /^剩余 \d\d:\d\d$/)
      const id = await card.getAttribute('data-approval-id')
      await card.locator('.ia-approve').click()
      await page
        .locator(`.inline-approval[data-approval-id="${id}"]`)
        .waitFor({ state: 'detached' })
        .catch(async (e) => {
          // What the card, the toasts and the service saw, for a failure under load.
          const left = await page.locator(`.inline-approval[data-approval-id="${id}"]`).allInnerTexts()
          const toasts = await page.locator('.bv-toast').allInnerTexts()
          const posts = await world.service.control('GET', `/log?method=POST&path=${encodeURIComponent(`/api/approvals/${id}/approve`)}`)
          throw new Error(`${e.message}\ncard: ${JSON.stringify(left)}\ntoasts: ${JSON.stringify(toasts)}\napprove requests: ${JSON.stringify(posts.requests)}`)
        })
      await assert.rejects(world.service.control('POST', '/approval/decide', { id }), /approval is approved/)
    } finally {
      await context.close()
    }
  })

  it('card actions: pin moves a card first, rename, delete returns to the grid with one conversation fewer', async () => {
    const hermes = state.conversations.filter((c) => c.agent_id === weekly.agent_id && !c.share_id)
    const other = hermes.find((c) => c.id !== weekly.id)
    const { context, page } = await openApp()
    try {
      await page.locator(`.side-agent[data-agent-id="${weekly.agent_id}"]`).click()
      const cards = page.locator('.conv-shell.card')
      await cards.first().waitFor()
      const order = () => cards.evaluateAll((els) => els.map((e) => e.getAttribute('data-thread-id')))
      assert.equal((await order())[0], weekly.thread_id)
      await page.locator(`.conv-shell.card[data-thread-id="${other.thread_id}"] .cs-more`).click()
      await page.locator('.card-menu button', { hasText: '置顶' }).click()
      await page.waitForFunction((tid) => document.querySelector('.conv-shell.card')?.getAttribute('data-thread-id') === tid, other.thread_id)

      await page.locator(`.conv-shell.card[data-thread-id="${other.thread_id}"] .cs-more`).click()
      await page.locator('.card-menu button', { hasText: '改名' }).click()
      await page.locator('.dlg-input').fill('   ')
      await page.locator('.dlg-input').press('Enter')
      await page.locator('.bv-dialog').waitFor()
      await page.locator('.dlg-input').fill('新的标题')
      await page.locator('.bv-dialog-foot .primary').click()
      await page.locator(`.conv-shell.card[data-thread-id="${other.thread_id}"] .cs-title`, { hasText: '新的标题' }).waitFor()

      await page.locator(`.conv-shell.card[data-thread-id="${other.thread_id}"] .cs-title`).click()
      await page.locator('.conv-shell.focus').waitFor()
      await page.locator('.conv-shell.focus .cs-more').click()
      await page.locator('.card-menu button', { hasText: '删除' }).click()
      await page.locator('.bv-dialog-foot .danger').click()
      await page.locator('.conv-shell.focus').waitFor({ state: 'detached' })
      await page.locator('.aph-sub', { hasText: `${hermes.length - 1} 个会话` }).waitFor()
      assert.deepEqual(await order(), [weekly.thread_id])
    } finally {
      await context.close()
    }
  })

  it('a message to an agent whose runtime is offline stays pending with the reply line, and is not retried', async () => {
    const offline = state.conversations.find((c) => c.agent_id !== weekly.agent_id && !c.title && !c.share_id)
    const { context, page } = await openApp()
    try {
      await page.locator(`.side-agent[data-agent-id="${offline.agent_id}"]`).click()
      await page.locator(`.conv-shell.card[data-thread-id="${offline.thread_id}"]`).waitFor()
      await page.locator('.cs-pair', { hasText: '该智能体尚未完成配对，消息可能无法送达' }).first().waitFor()
      await page.locator(`.conv-shell.card[data-thread-id="${offline.thread_id}"] .cs-title`).click()
      await send(page, '你在吗')
      await focusBubbles(page).filter({ hasText: '你在吗' }).waitFor()
      await page.locator('.conv-shell.focus .reply-indicator').waitFor()
      const path = `/api/agents/${offline.agent_id}/conversations/${offline.thread_id}/chat/send`
      const log = await world.service.control('GET', `/log?method=POST&path=${encodeURIComponent(path)}`)
      assert.equal(log.requests.length, 1)
      assert.equal(await page.locator('.conv-shell.focus .fail-line.retry').count(), 0)
    } finally {
      await context.close()
    }
  })

  it('scrolled up while a reply streams, the list stays put and offers "↓ 新消息", which goes to the bottom', async () => {
    await world.service.control('POST', '/config', { reply_piece_ms: 250 })
    const { context, page } = await openApp()
    try {
      await openConversation(page, weekly)
      const list = page.locator('.conv-shell.focus .chat-list')
      await send(page, '请详细介绍一下这个项目的发布计划和风险')
      await page.locator('.conv-shell.focus .reply-indicator').waitFor()
      await focusBubbles(page).filter({ hasText: '收到：请详细介绍' }).waitFor()
      const top = await list.evaluate((el) => {
        el.scrollTop = el.scrollHeight - el.clientHeight - 200
        return el.scrollTop
      })
      await page.locator('.conv-shell.focus .to-bottom', { hasText: '↓ 新消息' }).waitFor()
      assert.equal(await list.evaluate((el) => el.scrollTop), top)
      await page.locator('.conv-shell.focus .to-bottom').click()
      await page.waitForFunction(() => {
        const el = document.querySelector('.conv-shell.focus .chat-list')
        return el && el.scrollHeight - el.scrollTop - el.clientHeight < 2
      })
    } finally {
      await context.close()
      await world.service.control('POST', '/config', { reply_piece_ms: 60 })
    }
  })

  it('a first start whose sync mostly fails keeps its screen with the interrupted text; "先看本地消息" leaves it', async () => {
    const fresh = await world.service.control('GET', '/state')
    const mine = fresh.conversations.filter((c) => c.account_id === fresh.demo.account_id && !c.share_id)
    for (const c of mine) {
      await world.service.control('POST', '/script', { method: 'GET', path: `/api/agents/${c.agent_id}/conversations/${c.id}/messages`, status: 503, times: 1 })
    }
    const context = await world.browser.newContext({ viewport: { width: 1280, height: 860 } })
    await context.addInitScript((a) => (window.__BV_API_BASE__ = a), world.service.api)
    await context.addInitScript(shellStandIn, { api: world.service.api, rows: [] })
    const page = await context.newPage()
    try {
      await page.goto(`${world.site.origin}/login`)
      await page.fill('input[name=email]', world.service.email)
      await page.fill('input[name=password]', world.service.password)
      await page.click('button.login-submit')
      const screen = page.locator('.first-run')
      await screen.locator('h2', { hasText: '同步没有完成' }).waitFor()
      await screen.getByText(`网络连接中断，已同步 0 个会话`).waitFor()
      assert.equal(await page.evaluate(() => localStorage.getItem('bv_first_sync')), null)
      await screen.getByRole('button', { name: '先看本地消息' }).click()
      await screen.waitFor({ state: 'detached' })
      assert.equal(await page.evaluate(() => localStorage.getItem('bv_first_sync')), '1')
    } finally {
      await context.close()
      await world.service.control('DELETE', '/script')
    }
  })
})
