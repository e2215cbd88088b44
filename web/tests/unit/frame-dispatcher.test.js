import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { createFrameDispatcher } from '@/store/frame-dispatcher'

function fixture({ visible = true } = {}) {
  const store = reactive({
    badges: { unread_message: 0, pending_approval: 0, contact_request: 0 },
    setBadgeCount(key, count) {
      this.badges = { ...this.badges, [key]: count }
    },
    conversations: [
      { id: 'c1', agent_id: 'A', thread_id: 't1', unread_count: 2 },
      { id: 'c2', agent_id: 'A', thread_id: 't2', unread_count: 0, conversation_info: { muted: true } },
    ],
    rooms: [
      { id: 'r1', title: 'Old', avatar: 'a.png', unread_count: 1 },
      { id: 'r2', title: 'Open', unread_count: 0 },
    ],
    activeRoom: null,
    focusThreadId: '',
    section: '消息',
  })
  store.activeRoom = store.rooms[1]
  const events = []
  const logs = []
  const hooks = { refreshRooms: vi.fn(), refreshAgentConversations: vi.fn(), refreshContacts: vi.fn() }
  const signOut = vi.fn()
  const replaceLocation = vi.fn()
  const d = createFrameDispatcher({
    store,
    signOut,
    replaceLocation,
    logger: { info: (m, msg, f) => logs.push([m, msg, f]) },
    isVisible: () => visible,
    emit: (name, detail) => events.push([name, detail]),
  })
  d.setRefreshHooks(hooks)
  const seen = []
  d.subscribeFrames((f) => seen.push(f))
  return { d, store, events, logs, hooks, signOut, replaceLocation, seen }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'))
})
afterEach(() => {
  vi.useRealTimers()
  sessionStorage.clear()
})

describe('dispatchFrame', () => {
  it('step 1: a session_kicked frame marks the notice, clears the token and reloads at /login', () => {
    const f = fixture()
    f.d.dispatchFrame({ type: 'session_kicked' })
    expect(sessionStorage.getItem('bv_kicked')).toBe('1')
    expect(f.signOut).toHaveBeenCalledOnce()
    expect(f.replaceLocation).toHaveBeenCalledWith('/login')
    expect(f.seen).toEqual([])
  })

  it('step 2: frame statistics are logged at most once a minute', () => {
    const f = fixture()
    f.d.dispatchFrame({ type: 'reply', thread_id: 'x' })
    f.d.dispatchFrame({})
    expect(f.logs.filter((l) => l[1] === 'frames')).toEqual([])
    vi.advanceTimersByTime(60_000)
    f.d.dispatchFrame({ type: 'reply' })
    expect(f.logs.filter((l) => l[1] === 'frames')).toEqual([['sse', 'frames', { counts: { reply: 2, unknown: 1 }, total: 3 }]])
    f.d.dispatchFrame({ type: 'reply' })
    vi.advanceTimersByTime(59_999)
    f.d.dispatchFrame({ type: 'reply' })
    expect(f.logs.filter((l) => l[1] === 'frames')).toHaveLength(1)
  })

  it('step 3: approval frames move the pending count, never below 0, and always raise the event', () => {
    const f = fixture()
    f.d.dispatchFrame({ type: 'approval_decided', data: { approval_id: 7, status: 'approved' } })
    expect(f.store.badges.pending_approval).toBe(0)
    f.d.dispatchFrame({ type: 'approval_new', data: { approval: { id: 9 } } })
    f.d.dispatchFrame({ type: 'approval_new', data: {} })
    expect(f.store.badges.pending_approval).toBe(2)
    expect(f.events.map((e) => e[1])).toEqual([
      { type: 'approval_decided', approval: null, approval_id: '7', status: 'approved' },
      { type: 'approval_new', approval: { id: 9 }, approval_id: '', status: '' },
      { type: 'approval_new', approval: null, approval_id: '', status: '' },
    ])
    expect(f.logs.filter((l) => l[1] === 'approval').map((l) => l[2].id)).toEqual([7, 9, undefined])
    expect(f.seen).toEqual([])
  })

  it('step 4: contact changes refresh contacts through the throttle and raise contact-changed', () => {
    const f = fixture()
    f.d.dispatchFrame({ type: 'contact_changed' })
    vi.advanceTimersByTime(4_999)
    f.d.dispatchFrame({ type: 'contact-changed' })
    expect(f.hooks.refreshContacts).toHaveBeenCalledOnce()
    vi.advanceTimersByTime(1)
    f.d.dispatchFrame({ type: 'contact_changed' })
    expect(f.hooks.refreshContacts).toHaveBeenCalledTimes(2)
    expect(f.events.map((e) => e[0])).toEqual(['contact-changed', 'contact-changed', 'contact-changed'])
  })

  it('step 5: room summaries patch the room and raise room-summary-updated', () => {
    const f = fixture()
    f.d.dispatchFrame({ type: 'room_summary_updated', room_id: 'r1', title: 'New', avatar: 5 })
    expect(f.store.rooms[0]).toMatchObject({ title: 'New', avatar: 'a.png' })
    expect(f.events).toEqual([['room-summary-updated', { id: 'r1', title: 'New', avatar: 5 }]])
    f.d.dispatchFrame({ type: 'room-summary-updated', id: 'r2', title: 'Renamed' })
    expect(f.store.activeRoom.title).toBe('Renamed')
    expect(f.events[1]).toEqual(['room-summary-updated', { id: 'r2', title: 'Renamed' }])
    f.d.dispatchFrame({ type: 'room_summary_updated' }) // no id: nothing
    expect(f.events).toHaveLength(2)
  })

  it('step 6: room_unread updates listed rooms, leaves the open one, refreshes for unknown ones', () => {
    const f = fixture()
    f.d.dispatchFrame({ type: 'room_unread', room_id: 'r1', data: { unread_count: '4', preview: 'hi', last_message_at: 99 } })
    expect(f.store.rooms[0]).toMatchObject({ unread_count: 4, last_message_preview: 'hi', last_message_at: 99 })
    f.d.dispatchFrame({ type: 'room_unread', room_id: 'r2', data: { unread_count: 8 } })
    expect(f.store.rooms[1].unread_count).toBe(0)
    f.d.dispatchFrame({ type: 'room_unread', room_id: 'nope', data: {} })
    f.d.dispatchFrame({ type: 'room_unread', room_id: 'nope2', data: {} })
    expect(f.hooks.refreshRooms).toHaveBeenCalledOnce()
    expect(f.seen).toEqual([])
    f.d.dispatchFrame({ type: 'room_unread', data: {} }) // no room id: falls through to step 7
    expect(f.seen).toHaveLength(1)
  })

  it('step 7: a finished reply for an unfocused conversation counts unread and sets a 60-character preview', () => {
    const f = fixture()
    const text = `  ${'字'.repeat(50)}\n\n  ${'x'.repeat(50)}`
    f.d.dispatchFrame({ type: 'reply', thread_id: 't1', data: { done: true, message_id: 'm1', text } })
    const c = f.store.conversations[0]
    expect(c.unread_count).toBe(3)
    expect(c.last_message_preview).toBe(`${'字'.repeat(50)} ${'x'.repeat(9)}`)
    expect(c.last_message_at).toBe(Date.now())
    // muted: preview but no count
    f.d.dispatchFrame({ type: 'reply', thread_id: 't2', data: { done: true, message_id: 'm2', text: 'ok' } })
    expect(f.store.conversations[1]).toMatchObject({ unread_count: 0, last_message_preview: 'ok' })
    // not done, or no message id: nothing
    f.d.dispatchFrame({ type: 'reply', thread_id: 't1', data: { done: 'true', message_id: 'm3', text: 'z' } })
    f.d.dispatchFrame({ type: 'reply', thread_id: 't1', data: { done: true, text: 'z' } })
    expect(c.unread_count).toBe(3)
    expect(f.seen).toHaveLength(4)
  })

  it('step 7: the focused conversation in a visible messages view changes nothing but still reaches listeners', () => {
    for (const [section, visible, changed] of [
      ['消息', true, false],
      ['审批', true, true],
      ['消息', false, true],
    ]) {
      const f = fixture({ visible })
      f.store.focusThreadId = 't1'
      f.store.section = section
      f.d.dispatchFrame({ type: 'reply', thread_id: 't1', data: { done: true, message_id: 'm', text: 'hey' } })
      expect(f.store.conversations[0].unread_count).toBe(changed ? 3 : 2)
      expect(f.seen).toHaveLength(1)
    }
  })

  it('step 7: unknown finished threads refresh conversations, one throttle for all agents', () => {
    const f = fixture()
    f.d.dispatchFrame({ type: 'reply', thread_id: 'zz', data: { done: true, agent_id: 'A' } })
    f.d.dispatchFrame({ type: 'reply', thread_id: 'zz', data: { done: true, agent_id: 'B' } })
    expect(f.hooks.refreshAgentConversations.mock.calls).toEqual([['A']])
    vi.advanceTimersByTime(5_000)
    f.d.dispatchFrame({ type: 'reply', thread_id: 'yy', data: { done: true, agent_id: 12 } })
    expect(f.hooks.refreshAgentConversations.mock.calls).toEqual([['A'], ['12']])
  })

  it('an unregistered hook counts as called for the throttle', () => {
    const f = fixture()
    f.d.setRefreshHooks({})
    f.d.dispatchFrame({ type: 'room_unread', room_id: 'nope' })
    f.d.setRefreshHooks(f.hooks)
    f.d.dispatchFrame({ type: 'room_unread', room_id: 'nope' })
    expect(f.hooks.refreshRooms).not.toHaveBeenCalled()
  })

  it('keeps listeners in order, once each, and survives a throwing listener', () => {
    const f = fixture()
    const order = []
    const a = () => {
      order.push('a')
      throw new Error('x')
    }
    const b = () => order.push('b')
    f.d.subscribeFrames(a)
    f.d.subscribeFrames(a)
    const removeB = f.d.subscribeFrames(b)
    f.d.dispatchFrame({ type: 'typing', thread_id: 't9' })
    removeB()
    f.d.dispatchFrame({ type: 'typing', thread_id: 't9' })
    expect(order).toEqual(['a', 'b', 'a'])
    expect(f.seen).toHaveLength(2)
  })
})
