// Agent conversations in the real program: open an agent and a
// conversation, send, watch the streamed reply end; after a restart the
// conversation opens from the local copy while the service holds its answer,
// and the host's search finds the reply's Chinese phrase; a send refused with
// a 5xx is sent again and lands; an inline approval is approved in time; with
// the service stopped a message waiting for its resend keeps its pending look;
// "去配对" on an unpaired agent's conversation leads to the contacts.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { serviceControl } from '../service-control.mjs'
import { openConversation, sendInConversation, signIn, waitPath } from './lib/steps.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

const control = (w, method, sub, body) => serviceControl(w.service.origin, method, sub, body)

const bubbleWith = (s, text) =>
  waitFor(
    () => s.script('return [...document.querySelectorAll(".conv-shell.focus .msg-bubble")].some((e) => e.textContent.includes(arguments[0]))', text),
    { what: `a message with ${JSON.stringify(text)}` },
  )

const send = sendInConversation

test('send, streamed reply, restart into the local copy, search; a 5xx send lands; an inline approval in time', async (t) => {
  await inWorld(t, async (w) => {
    await control(w, 'POST', '/config', { reply_delay_ms: 300, reply_piece_ms: 60 })
    const state = await control(w, 'GET', '/state')
    const weekly = state.conversations.find((c) => c.title === '周报整理')
    const phrase = '星河计划的进度'

    await signIn(w.session)
    await waitPath(w.session, '/messages')

    // "去配对" on the card of an unpaired agent's conversation opens the contacts.
    const unpaired = state.agents.find((a) => a.name === 'Code Reviewer')
    await waitFor(() => w.session.script('return localStorage.getItem("bv_first_sync") === "1" && !document.querySelector(".first-run")'), { what: 'the first-run check' })
    await (await w.session.waitFind(`.side-agent[data-agent-id="${unpaired.id}"]`)).click()
    await (await w.session.waitFind('.conv-shell.card .cs-pair-link')).click()
    await waitPath(w.session, '/contacts')
    await (await w.session.waitFind('.bv-tab[data-tab="messages"]')).click()
    await waitPath(w.session, '/messages')

    await openConversation(w.session, weekly)
    await send(w.session, `请用中文总结：${phrase}`)
    await w.session.waitFind('.conv-shell.focus .reply-indicator')
    await bubbleWith(w.session, `收到：请用中文总结：${phrase}`)
    await waitFor(() => w.session.script('return !document.querySelector(".conv-shell.focus .reply-indicator")'), { what: 'the reply to end' })

    // The service holds every message page: what shows comes from the local copy.
    const pagePath = `/api/agents/${weekly.agent_id}/conversations/${weekly.id}/messages`
    await control(w, 'POST', '/script', { method: 'GET', path: pagePath, hang: true, times: 20 })
    const s = await w.restart()
    await waitPath(s, '/messages')
    await openConversation(s, weekly)
    await bubbleWith(s, `收到：请用中文总结：${phrase}`)
    const asked = await control(w, 'GET', `/log?method=GET&path=${encodeURIComponent(pagePath)}`)
    assert.ok(asked.requests.length >= 1)
    const hits = await s.asyncScript(
      'const done = arguments[2]; window.__BRIVANE__.invoke("search_messages", { accountId: arguments[0], kw: arguments[1] }).then(done, (e) => done({ error: String(e) }))',
      state.demo.account_id,
      phrase,
    )
    assert.ok(Array.isArray(hits) && hits.length >= 1, `search: ${JSON.stringify(hits)}`)
    await control(w, 'DELETE', '/script')

    // A 5xx on the send is answered by a resend that lands.
    const sendPath = `/api/agents/${weekly.agent_id}/conversations/${weekly.thread_id}/chat/send`
    await control(w, 'POST', '/script', { method: 'POST', path: sendPath, status: 503, times: 1 })
    await send(s, '重试测试 retry-503')
    await bubbleWith(s, '收到：重试测试 retry-503')
    const sends = await control(w, 'GET', `/log?method=POST&path=${encodeURIComponent(sendPath)}`)
    assert.equal(sends.requests.filter((e) => String(e.body).includes('retry-503')).length, 2)
    assert.equal(await s.script('return document.querySelectorAll(".conv-shell.focus .fail-line.retry").length'), 0)

    // An approval raised inside a reply is approved while its countdown runs.
    const before = await s.script('return document.querySelectorAll(".conv-shell.focus .inline-approval").length')
    await send(s, '请审批这个操作')
    await waitFor(() => s.script('return document.querySelectorAll(".conv-shell.focus .inline-approval").length > arguments[0]', before), { what: 'the inline approval' })
    const id = await s.script('const c = [...document.querySelectorAll(".conv-shell.focus .inline-approval")].pop(); return c.getAttribute("data-approval-id")')
    assert.match(await s.script('return document.querySelector(`.inline-approval[data-approval-id="${arguments[0]}"] .ia-status`).textContent', id), /^剩余 \d\d:\d\d$/)
    await (await s.find(`.inline-approval[data-approval-id="${id}"] .ia-approve`)).click()
    await waitFor(() => s.script('return !document.querySelector(`.inline-approval[data-approval-id="${arguments[0]}"]`)', id), { what: 'the decided approval to leave' })
    await assert.rejects(control(w, 'POST', '/approval/decide', { id }), /approval is approved/)

    // With the service stopped, a message waiting for its resend keeps the pending look.
    await w.service.close()
    await send(s, '服务停了 pending-while-down')
    await bubbleWith(s, 'pending-while-down')
    const look = () =>
      s.script(
        'const b = [...document.querySelectorAll(".conv-shell.focus .row")].find((r) => r.textContent.includes("pending-while-down")); return b ? [b.classList.contains("pending"), !!b.querySelector(".fail-line.retry")] : null',
      )
    await waitFor(async () => JSON.stringify(await look()) === '[true,false]', { what: 'the pending look of a message waiting for its resend' })
  })
})
