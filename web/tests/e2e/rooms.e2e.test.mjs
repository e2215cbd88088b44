// Rooms in Debian's Chromium against the development service (outside the
// desktop shell: no live frames and no local copy; the window suite covers
// those). Sidebar, paging back, a mention, recall, and renaming a group.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { launchBrowser, startDevservice, startStatic } from './harness.mjs'

let service
let site
let browser

before(async () => {
  service = await startDevservice()
  site = await startStatic()
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await site?.stop()
  await service?.stop()
})

async function openMessages() {
  const { access_token: token } = await service.control('POST', '/token', { email: service.email })
  const context = await browser.newContext()
  await context.addInitScript(
    ([api, t]) => {
      window.__BV_API_BASE__ = api
      if (!localStorage.getItem('bv_token')) localStorage.setItem('bv_token', t)
    },
    [service.api, token],
  )
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  await page.goto(`${site.origin}/messages`)
  return { context, page, errors }
}

const posts = async (part) => (await service.control('GET', '/log?method=POST')).requests.filter((r) => r.path.includes(part))

describe('rooms in the browser', () => {
  before(() => service.control('POST', '/reset'))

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
      const mine = page.locator('.msg-row.own', { hasText: '请看 @Alex Chen' })
      await mine.waitFor()
      const sent = (await posts('/messages')).filter((r) => !r.path.includes('/recall')).map((r) => JSON.parse(r.body))
      assert.equal(sent.length, 1)
      assert.equal(sent[0].content, '请看 @Alex Chen')
      assert.ok(sent[0].client_msg_id, 'the send carries a client id')

      await mine.locator('.msg-bubble').click({ button: 'right' })
      await page.getByRole('menuitem', { name: '撤回' }).click()
      await page.locator('.msg-row.own', { hasText: '已撤回' }).waitFor()
      assert.equal(await page.locator('.msg-row', { hasText: '请看 @Alex Chen' }).count(), 0)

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
})
