// Approvals, contacts, agents and the shared-agent page in Debian's Chromium
// against the development service (outside the desktop shell: no live
// frames, so these journeys follow the page's own loads and requests).
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { useWorld } from './harness.mjs'
import { shellStandIn } from './shell-standin.mjs'

const world = useWorld()

// A fresh context against this run's service; token: signed in as that;
// shell: inside the shell stand-in (live frames).
async function openPage({ token, shell = false } = {}) {
  const context = await world.browser.newContext()
  await context.addInitScript(
    ([api, t]) => {
      window.__BV_API_BASE__ = api
      if (t && !localStorage.getItem('bv_token')) localStorage.setItem('bv_token', t)
    },
    [world.service.api, token || ''],
  )
  if (shell) await context.addInitScript(shellStandIn, { api: world.service.api, rows: [] })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  return { context, page, errors }
}

const tokenFor = async (email) => (await world.service.control('POST', '/token', { email })).access_token
// POST requests the service received whose path contains `part`.
const requests = async (part) => (await world.service.control('GET', '/log?method=POST')).requests.filter((r) => r.path.includes(part))

describe('approvals, contacts and shares in the browser', () => {
  before(() => world.service.control('POST', '/reset'))

  it('approving a request removes its card, lowers the tab badge and lists it as decided', async () => {
    const { approval } = await world.service.control('POST', '/approval', { action: 'shell', payload_preview: 'echo e2e-approve', risk_level: 2 })
    const { context, page, errors } = await openPage({ token: await tokenFor(world.service.email) })
    try {
      await page.goto(`${world.site.origin}/approvals`)
      const card = page.locator(`.approval-card[data-approval-id="${approval.id}"]`)
      await card.waitFor()
      assert.match(await card.textContent(), /echo e2e-approve/)
      const pending = await page.locator('.approval-card').count()
      const badge = page.locator('.bv-tabbar [data-tab="approvals"] .bv-tab-badge')
      await badge.filter({ hasText: String(pending) }).waitFor()
      await card.getByRole('button', { name: '批准' }).click()
      await page.locator('.bv-toast', { hasText: '已批准' }).waitFor()
      await card.waitFor({ state: 'detached' })
      assert.equal(await page.locator('.approval-card').count(), pending - 1)
      await badge.filter({ hasText: String(pending - 1) }).waitFor()
      await page.locator('[data-tab="done"]').click()
      await page.waitForURL(`${world.site.origin}/approvals?tab=done`)
      const row = page.locator(`.done-row[data-approval-id="${approval.id}"]`)
      await row.waitFor()
      assert.match(await row.textContent(), /已批准/)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('a failed decision says so with the service text and stays disabled until the list reloads', async () => {
    const { approval } = await world.service.control('POST', '/approval', { payload_preview: 'echo e2e-fail' })
    await world.service.control('POST', '/script', { method: 'POST', path: `/api/approvals/${approval.id}/approve`, times: 1, status: 409, body: { code: 'approval_busy', message: '审批服务繁忙', data: null } })
    const { context, page } = await openPage({ token: await tokenFor(world.service.email) })
    try {
      await page.goto(`${world.site.origin}/approvals`)
      const card = page.locator(`.approval-card[data-approval-id="${approval.id}"]`)
      await card.getByRole('button', { name: '批准' }).click()
      await card.locator('.error-line', { hasText: '审批服务繁忙' }).waitFor()
      assert.doesNotMatch(await card.textContent(), /已超时|重试/)
      assert.equal(await card.getByRole('button', { name: '批准' }).isDisabled(), true)
      assert.equal(await card.getByRole('button', { name: '拒绝' }).isDisabled(), true)
      // The next load brings the request back, undecided and usable.
      await page.getByRole('button', { name: '刷新' }).click()
      await card.locator('.error-line').waitFor({ state: 'detached' })
      await card.getByRole('button', { name: '批准' }).click()
      await card.waitFor({ state: 'detached' })
    } finally {
      await context.close()
    }
  })

  it('accepting a request from a second person makes them a contact', async () => {
    const { context, page, errors } = await openPage({ token: await tokenFor(world.service.email) })
    try {
      await page.goto(`${world.site.origin}/contacts`)
      await page.locator('[data-section="contacts"]').waitFor()
      await world.service.control('POST', '/contact-request', { from_email: 'e2e.friend@brivane.test', from_name: '端到端', message: '加个好友' })
      // outside the shell no frame arrives: opening "新的朋友" loads the requests
      await page.locator('[data-role="new-friends"]').click()
      const row = page.locator('[data-request-id]', { hasText: '端到端' })
      await row.waitFor()
      assert.match(await row.textContent(), /加个好友/)
      await row.getByRole('button', { name: '同意' }).click()
      await page.locator('[data-section="contacts"] .row', { hasText: '端到端' }).waitFor()
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('creates an agent, copies its pairing information, shares it with a password, and opens the share signed out', async () => {
    const { context, page, errors } = await openPage({ token: await tokenFor(world.service.email) })
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: world.site.origin })
    let shareUrl
    try {
      await page.goto(`${world.site.origin}/contacts`)
      await page.locator('[data-role="add-entry"]').click()
      await page.getByRole('menuitem', { name: /添加智能体/ }).click()
      await page.getByPlaceholder('例如：长沙办公电脑').fill('端到端助手')
      await page.getByRole('button', { name: '创建智能体' }).click()
      const panel = page.locator('[data-panel="agent"]')
      await panel.waitFor()
      assert.equal(await panel.locator('[data-role="bot-key"]').textContent(), '••••••••••')
      await panel.locator('[data-role="copy-pairing"]').click()
      await page.locator('.bv-toast', { hasText: '已复制' }).waitFor()
      const copied = await page.evaluate(() => navigator.clipboard.readText())
      const [botId, key] = copied.split('\n')
      assert.match(botId, /^bot-[0-9a-f]+$/)
      assert.match(key, /^gk-[0-9a-f]+$/)
      assert.ok(copied.includes(`\nBRIVANE_BOT_ID=${botId}\nBRIVANE_BOT_KEY=${key}\n`), copied)
      assert.ok(!(await panel.textContent()).includes(key))

      await panel.locator('[data-role="share"]').click()
      const dlg = page.locator('[data-dialog="share"]')
      await dlg.getByText('暂无分享').waitFor()
      await dlg.getByRole('button', { name: '新建分享' }).click()
      await dlg.getByRole('button', { name: '7 天' }).click()
      await dlg.getByPlaceholder('留空则免密').fill('e2e-pass')
      await dlg.getByRole('button', { name: '创建' }).click()
      const row = dlg.locator('[data-share-id]')
      await row.waitFor()
      assert.match(await row.textContent(), /生效中 · 有效期:7 天 · 有口令/)
      shareUrl = (await row.locator('[data-role="share-link"]').textContent()).trim()
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
    const shareId = decodeURIComponent(new URL(shareUrl).pathname.split('/').pop())
    const visitor = await openPage()
    try {
      await visitor.page.goto(`${world.site.origin}/s/${encodeURIComponent(shareId)}`)
      await visitor.page.getByText('该分享设置了访问口令').waitFor()
      await visitor.page.getByPlaceholder('请输入口令').fill('e2e-pass')
      await visitor.page.keyboard.press('Enter')
      await visitor.page.getByText('访问分享对话需要先登录账号').waitFor()
      const storage = await visitor.page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]))
      assert.doesNotMatch(storage, /e2e-pass/)
    } finally {
      await visitor.context.close()
    }
  })

  it('a signed-in visitor enters with the password and sends a message under the share token', async () => {
    const state = await world.service.control('GET', '/state')
    const share = state.shares.find((s) => s.has_password && s.status === 1)
    const { context, page, errors } = await openPage({ token: await tokenFor('lin@brivane.test') })
    try {
      await world.service.control('DELETE', '/log')
      await page.goto(`${world.site.origin}/s/${share.id}`)
      await page.getByPlaceholder('请输入口令').fill('wrong')
      await page.getByRole('button', { name: '进入对话' }).click()
      await page.locator('.share-card .err', { hasText: '口令不正确' }).waitFor()
      await page.getByPlaceholder('请输入口令').fill('8888')
      await page.getByRole('button', { name: '进入对话' }).click()
      await page.getByText('开始对话吧').waitFor()
      await page.getByPlaceholder('输入消息…').fill('你好，分享')
      await page.keyboard.press('Enter')
      await page.locator('.msg.user', { hasText: '你好，分享' }).waitFor()
      // the message shows before its request is answered: wait for the service to log it
      let sends = []
      for (let i = 0; i < 200 && !sends.length; i++) {
        sends = await requests('/chat/send')
        if (!sends.length) await new Promise((r) => setTimeout(r, 50))
      }
      assert.equal(sends.length >= 1, true)
      const auth = sends[0].headers.authorization
      assert.match(auth, /^Bearer /)
      const userToken = await tokenFor('lin@brivane.test')
      assert.notEqual(auth, `Bearer ${userToken}`)
      const logged = JSON.stringify(await requests('/access'))
      assert.match(logged, /8888/) // the service saw it once per attempt; the page stored it nowhere
      const storage = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]))
      assert.doesNotMatch(storage, /8888/)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('shows each expiry reason, and a gateway failure while entering as a failure to retry', async () => {
    const state = await world.service.control('GET', '/state')
    const open = state.shares.find((s) => !s.has_password && s.status === 1)
    const { context, page } = await openPage({ token: await tokenFor('alex@brivane.test') })
    try {
      const cases = [
        [{ access_num: 1, accessed_num: 1 }, '该分享的对话次数已用完'],
        [{ access_num: 0, expires_at: 1 }, '该分享已失效'],
      ]
      for (const [fields, text] of cases) {
        await world.service.control('POST', '/share', { share_id: open.id, ...fields })
        await page.goto(`${world.site.origin}/s/${open.id}`)
        await page.locator('.share-card[data-phase="expired"]', { hasText: text }).waitFor()
      }
      await world.service.control('POST', '/share', { share_id: open.id, expires_at: 0 })
      await world.service.control('POST', '/script', { method: 'POST', path: `/api/shares/${open.id}/conversations`, times: 1, status: 502, body: '<html>bad gateway</html>' })
      await page.goto(`${world.site.origin}/s/${open.id}`)
      await page.locator('.share-card[data-phase="failed"]').waitFor()
      assert.doesNotMatch(await page.locator('.share-main').textContent(), /该分享已停用/)
      await page.getByRole('button', { name: '重试' }).click()
      await page.getByText('开始对话吧').waitFor()
      await world.service.control('POST', '/share', { share_id: open.id, status: 0 })
      await page.goto(`${world.site.origin}/s/${open.id}`)
      await page.locator('.share-card[data-phase="expired"]', { hasText: '该分享已停用' }).waitFor()
    } finally {
      await context.close()
    }
  })
})

// The same views with live frames: the page runs inside the shell stand-in,
// which reads the service's event streams as the host does.
describe('approvals, contacts and shares with live frames', () => {
  before(() => world.service.control('POST', '/reset'))

  const openShell = (options = {}) => openPage({ ...options, shell: true })
  const badgeIs = (page, tab, n) =>
    page.waitForFunction(
      ([t, want]) => {
        const b = document.querySelector(`.bv-tabbar [data-tab="${t}"] .bv-tab-badge`)
        return (b ? Number(b.textContent.trim()) : 0) === want
      },
      [tab, n],
    )

  it('a live approval raises the badge; approving it lowers the badge and lists it as decided', async () => {
    const { context, page, errors } = await openShell({ token: await tokenFor(world.service.email) })
    try {
      await page.goto(`${world.site.origin}/approvals`)
      await page.locator('.approval-card').first().waitFor()
      const before = await page.locator('.approval-card').count()
      await badgeIs(page, 'approvals', before)
      const { approval } = await world.service.control('POST', '/approval', { payload_preview: 'echo live', risk_level: 3 })
      const card = page.locator(`.approval-card[data-approval-id="${approval.id}"]`)
      await card.waitFor()
      await badgeIs(page, 'approvals', before + 1)
      await card.getByRole('button', { name: '批准' }).click()
      await card.waitFor({ state: 'detached' })
      await badgeIs(page, 'approvals', before)
      // decided elsewhere: the card leaves and the badge follows
      const other = page.locator('.approval-card').first()
      const otherId = await other.getAttribute('data-approval-id')
      await world.service.control('POST', '/approval/decide', { id: otherId, status: 'rejected' })
      await page.locator(`.approval-card[data-approval-id="${otherId}"]`).waitFor({ state: 'detached' })
      await badgeIs(page, 'approvals', before - 1)
      await page.locator('[data-tab="done"]').click()
      await page.locator(`.done-row[data-approval-id="${approval.id}"]`, { hasText: '已批准' }).waitFor()
      await page.locator(`.done-row[data-approval-id="${otherId}"]`, { hasText: '已拒绝' }).waitFor()
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('a live contact request raises the badge; accepting it adds the contact to the list', async () => {
    const { context, page, errors } = await openShell({ token: await tokenFor(world.service.email) })
    try {
      await page.goto(`${world.site.origin}/contacts`)
      await page.locator('[data-section="contacts"] .row').first().waitFor()
      await badgeIs(page, 'contacts', 1)
      await world.service.control('POST', '/contact-request', { from_email: 'live.friend@brivane.test', from_name: '实时好友', message: '实时加好友' })
      await badgeIs(page, 'contacts', 2)
      await page.locator('[data-role="request-count"]', { hasText: '2' }).waitFor()
      await page.locator('[data-role="new-friends"]').click()
      const row = page.locator('[data-request-id]', { hasText: '实时好友' })
      await row.getByRole('button', { name: '同意' }).click()
      await page.locator('[data-section="contacts"] .row', { hasText: '实时好友' }).waitFor()
      await badgeIs(page, 'contacts', 1)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('creates an agent, copies its pairing, shares it with a password; a signed-out visitor signs in, chats, and leaving stops the share stream', async () => {
    const owner = await openShell({ token: await tokenFor(world.service.email) })
    let shareId
    try {
      const { page } = owner
      await page.goto(`${world.site.origin}/contacts`)
      await page.locator('[data-role="add-entry"]').click()
      await page.getByRole('menuitem', { name: /添加智能体/ }).click()
      await page.getByPlaceholder('例如：长沙办公电脑').fill('实时助手')
      await page.getByRole('button', { name: '创建智能体' }).click()
      const panel = page.locator('[data-panel="agent"]')
      await panel.waitFor()
      await panel.locator('[data-role="copy-pairing"]').click()
      await page.locator('.bv-toast', { hasText: '已复制' }).waitFor()
      const copied = await page.evaluate(() => window.__hostClipboard)
      const agent = (await world.service.control('GET', '/state')).agents.find((a) => a.name === '实时助手')
      const full = (await world.service.control('POST', '/token', { email: world.service.email })).access_token
      const agents = await (await fetch(`${world.service.api}/agents`, { headers: { Authorization: `Bearer ${full}` } })).json()
      const rec = agents.data.list.find((a) => a.id === agent.id)
      assert.ok(copied.startsWith(`${rec.bot_id}\n${rec.gateway_key}\n# 1) `))
      // The user ran the snippet: the runtime connects with that identity.
      await world.service.control('POST', '/agent', { agent_id: agent.id, status: 1 })
      await panel.locator('[data-role="share"]').click()
      const dlg = page.locator('[data-dialog="share"]')
      await dlg.getByRole('button', { name: '新建分享' }).click()
      await dlg.getByPlaceholder('留空则免密').fill('live-pass')
      await dlg.getByRole('button', { name: '创建' }).click()
      const link = (await dlg.locator('[data-role="share-link"]').textContent()).trim()
      shareId = decodeURIComponent(new URL(link).pathname.split('/').pop())
    } finally {
      await owner.context.close()
    }

    const { context, page, errors } = await openShell()
    try {
      await page.goto(`${world.site.origin}/s/${encodeURIComponent(shareId)}`)
      await page.getByPlaceholder('请输入口令').fill('live-pass')
      await page.getByRole('button', { name: '进入对话' }).click()
      await page.getByRole('button', { name: '去登录' }).click()
      await page.waitForURL((u) => u.pathname === '/login')
      await page.fill('input[name=email]', 'lin@brivane.test')
      await page.fill('input[name=password]', world.service.password)
      await page.click('button.login-submit')
      await page.waitForURL((u) => u.pathname === `/s/${shareId}`)
      await page.getByPlaceholder('请输入口令').fill('live-pass')
      await page.getByRole('button', { name: '进入对话' }).click()
      await page.getByText('开始对话吧').waitFor()
      const shareStreams = async () => (await world.service.control('GET', '/streams')).streams.filter((x) => x.share_id === shareId).length
      await page.waitForFunction(() => window.__hostCalls.includes('share_stream_start'))
      for (let i = 0; i < 100 && (await shareStreams()) === 0; i += 1) await new Promise((r) => setTimeout(r, 100))
      assert.equal(await shareStreams(), 1)

      await page.getByPlaceholder('输入消息…').fill('你好，实时')
      await page.keyboard.press('Enter')
      const reply = page.locator('.share-chat .msg.assistant[data-streaming="false"]')
      await reply.waitFor()
      assert.ok((await reply.textContent()).trim().length > 0)

      await page.evaluate(() => window.__hostEmit('navigate', { to: '/messages' }))
      await page.waitForURL((u) => u.pathname === '/messages')
      assert.ok(await page.evaluate(() => window.__hostCalls.includes('share_stream_stop')))
      for (let i = 0; i < 100 && (await shareStreams()) > 0; i += 1) await new Promise((r) => setTimeout(r, 100))
      assert.equal(await shareStreams(), 0)
      const stored = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]))
      assert.doesNotMatch(stored, /live-pass/)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })
})
