// Rooms in Debian's Chromium against the development service (outside the
// desktop shell: no live frames and no local copy; the window suite covers
// those). Sidebar, paging back, a mention, recall, and renaming a group.
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { useWorld } from './harness.mjs'
import { shellStandIn } from './shell-standin.mjs'

const world = useWorld()

async function openMessages({ shell = false, rows = [] } = {}) {
  const { access_token: token } = await world.service.control('POST', '/token', { email: world.service.email })
  const context = await world.browser.newContext()
  if (shell) await context.addInitScript(shellStandIn, { api: world.service.api, rows })
  await context.addInitScript(
    ([api, t]) => {
      window.__BV_API_BASE__ = api
      if (!localStorage.getItem('bv_token')) localStorage.setItem('bv_token', t)
      localStorage.setItem('bv_first_sync', '1')
    },
    [world.service.api, token],
  )
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  await page.goto(`${world.site.origin}/messages`)
  return { context, page, errors }
}

const posts = async (part) => (await world.service.control('GET', '/log?method=POST')).requests.filter((r) => r.path.includes(part))

describe('rooms in the browser', () => {
  before(() => world.service.control('POST', '/reset'))
  // A sent message's row is replaced by the service's copy once the send is answered, and
  // the group's agent answers each message a moment later ("收到 <name> 的消息：<text>").
  // Both re-render the list (a menu open on the replaced row goes with it), so a journey
  // waits for both before it opens a message's menu.
  const settledOwnRow = async (page, text) => {
    const row = page.locator('.msg-row.own:not([data-msg-id^="local-"])', { hasText: text })
    await row.waitFor()
    await page.locator('.msg-row:not(.own)', { hasText: `的消息：${text}` }).waitFor()
    return row
  }

  it('shows the rooms with their badges, pages back, sends a mention once, recalls it and renames the group', async () => {
    const { context, page, errors } = await openMessages()
    try {
      const group = page.locator('.side-row', { hasText: '产品讨论组' })
      await group.waitFor()
      // three unread in the group, one in the one-to-one room; the @-mark of the last message
      assert.equal((await group.locator('.bv-avatar-badge').first().textContent()).trim(), '3')
      assert.match(await group.textContent(), /\[有人@你\]/)
      await group.click()

      const rows = page.locator('.room-msgs .msg-row')
      await rows.first().waitFor()
      assert.equal(await rows.count(), 12)
      await page.locator('[data-testid=room-msgs]').evaluate((el) => {
        el.scrollTop = 0
        el.dispatchEvent(new Event('scroll'))
      })
      await page.waitForFunction(() => document.querySelectorAll('.room-msgs .msg-row').length > 12)
      // opening marked the room read
      await group.locator('.bv-avatar-badge').waitFor({ state: 'detached' })

      const input = page.locator('.composer-input')
      await input.fill('请看 @Al')
      await input.dispatchEvent('input')
      await page.locator('.mention-row', { hasText: 'Alex Chen' }).click()
      assert.equal(await input.inputValue(), '请看 @Alex Chen ')
      await input.press('Enter')
      const mine = await settledOwnRow(page, '请看 @Alex Chen')
      const sent = (await posts('/messages')).filter((r) => !r.path.includes('/recall')).map((r) => JSON.parse(r.body))
      assert.equal(sent.length, 1)
      assert.equal(sent[0].content, '请看 @Alex Chen')
      assert.ok(sent[0].client_msg_id, 'the send carries a client id')

      await mine.locator('.msg-bubble').click({ button: 'right' })
      await page.getByRole('menuitem', { name: '撤回' }).click()
      await page.locator('.msg-row.own', { hasText: '已撤回' }).waitFor()
      assert.equal(await page.locator('.msg-row.own', { hasText: '请看 @Alex Chen' }).count(), 0)

      await page.locator('.room-head [aria-label=更多]').click()
      await page.locator('.more-menu button', { hasText: '群设置' }).click()
      await page.locator('[data-testid=drawer-title-edit]').click()
      await page.locator('[data-testid=drawer-title-input]').fill('发布小组')
      await page.locator('.drawer .btn.primary', { hasText: '保存' }).click()
      await page.locator('.side-row', { hasText: '发布小组' }).waitFor()
      await page.locator('[data-testid=room-title]', { hasText: '发布小组' }).waitFor()
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('inside a shell stand-in: live messages, and a recall that stays in the local copy after a restart', async () => {
    await world.service.control('POST', '/reset')
    const { rooms } = await world.service.control('GET', '/state')
    const group = rooms.find((r) => r.type === 1)
    let { context, page, errors } = await openMessages({ shell: true })
    let rows
    let live
    try {
      await page.locator('.side-row', { hasText: '产品讨论组' }).click()
      await page.locator('.room-msgs .msg-row').first().waitFor()
      // another member writes: the frame shows it without a reload
      ;({ message: live } = await world.service.control('POST', '/room-message', { email: 'alex@brivane.test', room_id: group.id, content: '现场消息 from Alex' }))
      await page.locator(`.msg-row[data-msg-id="${live.id}"]`, { hasText: '现场消息 from Alex' }).waitFor()
      await page.locator('.msg-row:not(.own)', { hasText: '的消息：现场消息 from Alex' }).waitFor()

      const input = page.locator('.composer-input')
      await input.fill('撤回测试 @Al')
      await input.dispatchEvent('input')
      await page.locator('.mention-row', { hasText: 'Alex Chen' }).click()
      await input.press('Enter')
      const mine = await settledOwnRow(page, '撤回测试 @Alex Chen')
      // (the room's agent answers quoting the text: only the own rows count)
      assert.equal(await page.locator('.msg-row.own', { hasText: '撤回测试 @Alex Chen' }).count(), 1, 'one bubble for the sent message')
      await mine.locator('.msg-bubble').click({ button: 'right' })
      await page.getByRole('menuitem', { name: '撤回' }).click()
      await page.locator('.msg-row.own', { hasText: '已撤回' }).waitFor()
      await page.waitForFunction(() => window.__hostCache().some((r) => r.revoked === 1))
      rows = await page.evaluate(() => window.__hostCache())
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }

    // "restart": the same local copy, and the service's message pages refused
    await world.service.control('POST', '/script', { method: 'GET', path: `/api/rooms/${group.id}/messages`, times: 50, status: 500, body: { code: 'fail', message: '服务暂不可用' } })
    try {
      ;({ context, page, errors } = await openMessages({ shell: true, rows }))
      await page.locator('.side-row', { hasText: '产品讨论组' }).click()
      await page.locator('.msg-row.own', { hasText: '已撤回' }).waitFor()
      assert.equal(await page.locator('.msg-row.own', { hasText: '撤回测试' }).count(), 0)
      await page.locator(`.msg-row[data-msg-id="${live.id}"]`).waitFor()
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
      await world.service.control('DELETE', '/script')
    }
  })
})
