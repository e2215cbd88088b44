// Rooms in the real window: the sidebar with its badges, paging back, a
// second member's message arriving live, a mention sent and recalled, the
// recall kept in the local copy across a restart, and renaming the group.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { serviceControl } from '../service-control.mjs'
import { signIn, waitFirstRun, waitPath } from './lib/steps.mjs'
import { Element, waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

const GROUP = '产品讨论组'

const control = (w, method, sub, body) => serviceControl(w.service.origin, method, sub, body)

/** name -> badge text ('' without a badge) of every room row in the sidebar. */
function sidebarRows(s) {
  return s.script(`
    const rows = {}
    for (const r of document.querySelectorAll('.side-row')) {
      const name = r.querySelector('.srow-name')?.textContent.trim()
      if (name) rows[name] = { badge: r.querySelector('.bv-avatar-badge')?.textContent.trim() || '', text: r.textContent }
    }
    return rows`)
}

/** The first element matching selector whose own text is text, once there. */
async function waitByText(s, selector, text, timeout = undefined) {
  const ref = await waitFor(
    () => s.script('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) || null', selector, text),
    { what: `${selector} with text ${JSON.stringify(text)}`, timeout },
  )
  return new Element(s, Object.values(ref)[0])
}

const rowCount = (s, selector) => s.script('return document.querySelectorAll(arguments[0]).length', selector)

async function openGroup(s) {
  // Before that the first-run screen may still take the room's place.
  await waitFirstRun(s)
  await (await waitByText(s, '.side-row .srow-name', GROUP)).click()
  await s.waitFind('.room-msgs .msg-row')
}

// The sent row is replaced by the service's copy once the send is answered,
// and the group's agent answers a moment later; both re-render the list, so
// the menu is opened only after both.
async function settledOwnBubble(s, text) {
  await waitFor(
    () =>
      s.script(
        `const [text] = arguments
         const own = [...document.querySelectorAll('.msg-row.own:not([data-msg-id^="local-"])')].some((r) => r.textContent.includes(text))
         const answer = [...document.querySelectorAll('.msg-row:not(.own)')].some((r) => r.textContent.includes('的消息：' + text))
         return own && answer`,
        text,
      ),
    { what: `the sent "${text}" and the agent's answer` },
  )
  return waitFor(
    () =>
      s.script(
        `return [...document.querySelectorAll('.msg-row.own')].find((r) => r.textContent.includes(arguments[0]))?.querySelector('.msg-bubble')`,
        text,
      ),
    { what: `the bubble of "${text}"` },
  )
}

async function sendMention(s, prefix) {
  const input = await s.waitFind('.composer-input')
  await input.type(`${prefix} @Al`)
  await (await s.waitFind('.mention-row')).click() // the only member named Al…
  assert.equal(await input.property('value'), `${prefix} @Alex Chen `)
  await input.type('\uE007')
  return settledOwnBubble(s, `${prefix} @Alex Chen`)
}

// The list may scroll (a late catch-up after the agent's answer follows the
// bottom), and any scroll closes a bubble's menu: the menu is opened on the
// row found afresh and opened again when it closed before its item showed or
// before the click landed. One opening is waited on for a short while only,
// so that a menu closed at once leaves time for many more tries.
async function recall(s, text) {
  await waitFor(
    async () => {
      const opened = await s.script(
        `const row = [...document.querySelectorAll('.msg-row.own')].find((r) => r.textContent.includes(arguments[0]))
         const b = row?.querySelector('.msg-bubble')
         if (!b) return false
         const r = b.getBoundingClientRect()
         b.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 2 }))
         return true`,
        text,
      )
      if (!opened) return false
      const item = await waitByText(s, '[role="menuitem"]', '撤回', 10_000)
      try {
        await item.click()
        return true
      } catch {
        return false // the menu closed under the click: open it again
      }
    },
    { what: 'the recall chosen from the menu', timeout: 180_000 },
  )
  await waitFor(
    () => s.script(`return [...document.querySelectorAll('.msg-row.own')].some((r) => r.textContent.includes('已撤回'))`),
    { what: 'the recalled row' },
  )
}

test('rooms: badges, paging back, a live message, a mention recalled and still recalled after a restart from the local copy', async (t) => {
  await inWorld(t, async (w) => {
    const { rooms } = await control(w, 'GET', '/state')
    const group = rooms.find((r) => r.type === 1)
    let s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    await waitByText(s, '.side-row .srow-name', GROUP)
    const rows = await sidebarRows(s)
    // three unread in the group and the @-mark of its last message; one in the one-to-one room
    assert.equal(rows[GROUP].badge, '3')
    assert.match(rows[GROUP].text, /\[有人@你\]/)
    assert.ok(Object.entries(rows).some(([name, r]) => name !== GROUP && r.badge === '1'), JSON.stringify(rows))

    await openGroup(s)
    await waitFor(async () => (await rowCount(s, '.room-msgs .msg-row')) === 12, { what: 'the first page of 12 messages' })
    await s.script(`const el = document.querySelector('[data-testid=room-msgs]'); el.scrollTop = 0; el.dispatchEvent(new Event('scroll'))`)
    await waitFor(async () => (await rowCount(s, '.room-msgs .msg-row')) > 12, { what: 'the older page' })
    // opening marked the room read
    await waitFor(async () => (await sidebarRows(s))[GROUP].badge === '', { what: 'the group badge to go' })

    // another member writes: the window shows it without a reload
    const { message: live } = await control(w, 'POST', '/room-message', { email: 'alex@brivane.test', room_id: group.id, content: '现场消息 from Alex' })
    await waitFor(() => s.script('return !!document.querySelector(arguments[0])?.textContent.includes("现场消息 from Alex")', `.msg-row[data-msg-id="${live.id}"]`), {
      what: 'the live message',
    })

    await sendMention(s, '撤回测试')
    const sent = (await control(w, 'GET', '/log?method=POST')).requests
      .filter((r) => r.path.includes('/messages') && !r.path.includes('/recall'))
      .map((r) => JSON.parse(r.body))
    assert.deepEqual(sent.map((m) => m.content), ['撤回测试 @Alex Chen'])
    await recall(s, '撤回测试 @Alex Chen')
    assert.equal(await s.script(`return [...document.querySelectorAll('.msg-row.own')].filter((r) => r.textContent.includes('撤回测试')).length`), 0)

    // after a restart the service's message pages fail: the room comes from the local copy
    await control(w, 'POST', '/script', { method: 'GET', path: `/api/rooms/${group.id}/messages`, times: 50, status: 500, body: { code: 'fail', message: '服务暂不可用' } })
    s = await w.restart()
    await waitPath(s, '/messages')
    await openGroup(s)
    await waitFor(
      () => s.script(`return [...document.querySelectorAll('.msg-row.own')].some((r) => r.textContent.includes('已撤回'))`),
      { what: 'the recalled row from the local copy' },
    )
    assert.equal(await s.script(`return [...document.querySelectorAll('.msg-row.own')].filter((r) => r.textContent.includes('撤回测试')).length`), 0)
    await s.waitFind(`.msg-row[data-msg-id="${live.id}"]`)
  })
})

test('rooms: renaming the group in its settings renames it in the sidebar', async (t) => {
  await inWorld(t, async (w) => {
    const s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    await openGroup(s)
    await (await s.waitFind('.room-head [aria-label="更多"]')).click()
    await (await waitByText(s, '.more-menu button', '⚙ 群设置')).click()
    await (await s.waitFind('[data-testid="drawer-title-edit"]')).click()
    const input = await s.waitFind('[data-testid="drawer-title-input"]')
    await input.clear()
    await input.type('发布小组')
    await (await waitByText(s, '.drawer .btn.primary', '保存')).click()
    await waitByText(s, '.side-row .srow-name', '发布小组')
    await waitByText(s, '[data-testid="room-title"]', '发布小组')
    assert.equal((await sidebarRows(s))[GROUP], undefined)
  })
})
