// The messages view after a network outage in the real window: started while
// the service is unreachable, the sidebar's lists show their failure with a
// retry, and they fill again by themselves once the service is back and the
// live stream reconnects, without a restart or a click.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { signIn, waitPath } from './lib/steps.mjs'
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

test('lists that failed while the service was down fill again when it returns', async (t) => {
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
  })
})
