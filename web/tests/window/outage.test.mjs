// The messages view after a network outage in the real window: started while
// the service is unreachable, the sidebar's lists show their failure with a
// retry, and they fill again by themselves once the service is back and the
// live stream reconnects, without a restart or a click. A reply that ends
// while the service is away shows whole, and no longer as being written, once
// the service is back.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { openConversation, sendInConversation, signIn, waitPath } from './lib/steps.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

// The service stops listening and drops every connection; its accounts and
// sessions stay, as a real service's do across a restart.
function stopService(w) {
  const { server, svc } = w.service
  svc.hub.drop({ all: true }, 'destroy')
  return new Promise((resolve) => {
    server.close(() => resolve())
    server.closeAllConnections()
  })
}

function startService(w) {
  const { server, port, host } = w.service
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, () => {
      server.off('error', reject)
      resolve()
    })
  })
}

const sidebar = (s) =>
  s.script(`
    const state = (name) => {
      const sec = document.querySelector('.message-sidebar [data-section="' + name + '"]')
      const err = sec && sec.querySelector('.bv-state.error')
      return err ? { error: err.textContent.trim(), retry: !!err.querySelector('.bv-retry') } : null
    }
    return {
      agents: document.querySelectorAll('.message-sidebar .side-agent').length,
      rooms: document.querySelectorAll('.message-sidebar [data-room-id]').length,
      agentsState: state('agents'),
      groupsState: state('groups'),
    }`)

// The open conversation's last reply: its text, whether the reply line shows.
const lastReply = (s) =>
  s.script(`
    const bubbles = [...document.querySelectorAll('.conv-shell.focus .msg-bubble')]
    return {
      text: bubbles.length ? bubbles[bubbles.length - 1].textContent : '',
      writing: !!document.querySelector('.conv-shell.focus .reply-indicator'),
    }`)

// Sends a message, stops the service while the reply streams and starts it
// again once the reply has ended and is stored.
async function replyEndingWhileAway(w, s) {
  const { svc } = w.service
  Object.assign(svc.config, { reply_delay_ms: 200, reply_piece_ms: 400 })
  const weekly = [...svc.state.conversations.values()].find((c) => c.title === '周报整理')
  await openConversation(s, weekly)
  await sendInConversation(s, 'outage-reply 服务中断时的回复')
  await waitFor(async () => (await lastReply(s)).text.includes('收到：outage-reply'), { what: 'the first pieces of the reply' })
  await stopService(w)
  await waitFor(() => !svc.replies.jobs.has(weekly.id), { what: 'the reply to end at the service' })
  const stored = svc.state.convMessages.get(weekly.id).at(-1)
  assert.equal(stored.message_role, 'assistant')
  const partial = await lastReply(s)
  assert.ok(partial.writing, 'the cut-off reply still shows as being written')
  const ending = stored.message_content.split('\n').filter(Boolean).at(-1)
  assert.ok(!partial.text.includes(ending), 'the page holds only part of the reply')

  await startService(w)
  // Bounds a hang only: the host's thinking ticker would keep the reply line
  // for far longer than this.
  await waitFor(async () => {
    const now = await lastReply(s)
    return now.text.includes(ending) && !now.writing
  }, { what: 'the whole reply without the reply line', timeout: 120_000 })
}

test('lists that failed while the service was down fill again when it returns; a reply that ended meanwhile shows whole', async (t) => {
  await inWorld(t, async (w) => {
    let s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    await waitFor(async () => (await sidebar(s)).agents > 0, { what: 'the sidebar agents' })
    const before = await sidebar(s)
    assert.ok(before.rooms > 0, 'the demo account has rooms')

    await stopService(w)
    s = await w.restart()
    await waitPath(s, '/messages')
    await waitFor(async () => {
      const now = await sidebar(s)
      return now.agentsState?.retry && now.groupsState?.retry
    }, { what: 'the failed lists with their retry' })
    const down = await sidebar(s)
    assert.deepEqual([down.agents, down.rooms], [0, 0])

    await startService(w)
    // Bounds a hang only: the lists come back once the stream's back-off ends.
    await waitFor(async () => {
      const now = await sidebar(s)
      return now.agents === before.agents && now.rooms === before.rooms
    }, { what: 'the sidebar to fill after the service returned', timeout: 120_000 })
    const back = await sidebar(s)
    assert.deepEqual([back.agentsState, back.groupsState], [null, null])

    await replyEndingWhileAway(w, s)
  }, { env: { BV_FAKE_THINKING_MAX_SECS: '3600' } })
})
