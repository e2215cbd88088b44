// The room chat controller against stand-ins of the service and the host:
// opening from the local copy, the recall state through the local store,
// live frames, and sending with a client id (optimistic copy, resends).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import type { RoomMessageItem, RoomRecord } from '@/types/room'

const svc = vi.hoisted(() => ({
  getRoomMessages: vi.fn(),
  sendRoomMessage: vi.fn(),
  recallRoomMessage: vi.fn(),
  markRoomReadTo: vi.fn(async () => ({})),
  searchRoomMessages: vi.fn(),
  uploadRoomImage: vi.fn(),
  uploadRoomFile: vi.fn(),
}))
const host = vi.hoisted(() => ({
  ingested: [] as Array<{ roomId: string; messages: Array<Record<string, unknown>> }>,
  stored: [] as Array<Record<string, unknown>>,
}))

vi.mock('@/api/rooms', () => svc)
vi.mock('@/host/bridge', async (importOriginal) => ({
  ...(await importOriginal<Record<string, unknown>>()),
  isDesktopShell: () => true,
  callCommand: async (name: string, args: { roomId: string; messages: Array<Record<string, unknown>> }) => {
    if (name === 'room.ingest') host.ingested.push(JSON.parse(JSON.stringify(args)))
    return 0
  },
  recentRoomMessages: async () => host.stored,
  roomMessagesBefore: async () => [],
}))

const { createRoomChatController } = await import('@/views/messages/room/room-chat-controller')
const { dispatchFrame } = await import('@/store/frame-dispatcher')
const { store } = await import('@/views/messages/store-view')
const { ApiError } = await import('@/api/client')

const ROOM: RoomRecord = { id: 'r1', type: 1, title: '组' }
const msg = (id: string, seq: number, over: Partial<RoomMessageItem> = {}): RoomMessageItem => ({
  id, room_id: 'r1', seq, sender_type: 0, sender_account_id: 'other', sender_agent_id: null, kind: 'text', content: id, status: 1,
  created_at: Math.floor(Date.now() / 1000), ...over,
})
const ids = () => store.roomMessages.map((m) => m.id)
const flush = async () => {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

function setup() {
  store.me = { id: 'me', name: '我' }
  store.rooms = [{ ...ROOM }]
  store.activeRoom = store.rooms[0]
  const room = ref<RoomRecord | null>(store.activeRoom)
  const toasts: string[] = []
  const ctl = createRoomChatController({
    room,
    msgsEl: ref(null),
    handleUnauthorized: () => false,
    showToast: (t) => toasts.push(t),
    getRoomDetail: () => null,
  })
  return { ctl, toasts }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0))
  host.ingested = []
  host.stored = []
  for (const f of Object.values(svc)) f.mockReset()
  svc.markRoomReadTo.mockResolvedValue({})
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('room chat', () => {
  it('a recalled message stays recalled when the room opens from the local copy', async () => {
    host.stored = [
      { id: 'a', conversation_id: 'r1', role: 0, content: 'hi', seq: 1, created_at: 1, revoked: 0, extra_json: '{"sender_account_id":"other"}' },
      { id: 'b', conversation_id: 'r1', role: 0, content: '', seq: 2, created_at: 2, revoked: 1, extra_json: '{"sender_account_id":"me"}' },
    ]
    svc.getRoomMessages.mockRejectedValue(new Error('offline'))
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    expect(store.roomMessages.map((m) => [m.id, m.status])).toEqual([['a', 1], ['b', 2]])
    ctl.teardown()
  })

  it('a last page longer than what is shown still lets the user page back to its cut messages', async () => {
    const page = Array.from({ length: 20 }, (_, i) => msg(`m${i + 1}`, i + 1))
    svc.getRoomMessages.mockResolvedValueOnce({ list: page, has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    expect(ids()).toEqual(page.slice(-12).map((m) => m.id))
    expect(ctl.roomNoMore).toBe(false)
    svc.getRoomMessages.mockResolvedValueOnce({ list: page.slice(0, 8), has_more: false })
    await ctl.loadOlderRoomMessages()
    expect(svc.getRoomMessages).toHaveBeenLastCalledWith('r1', { before_seq: 9, limit: 20 })
    expect(ids()).toEqual(page.map((m) => m.id))
    expect(ctl.roomNoMore).toBe(true)
    ctl.teardown()
  })

  it('every page handed over within the wait reaches the store, and a recall travels with later copies', async () => {
    svc.getRoomMessages.mockResolvedValue({ list: [msg('a', 1), msg('mine', 2, { sender_account_id: 'me' })], has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    svc.recallRoomMessage.mockResolvedValue({ content: '' })
    await ctl.doRecallRoomMsg(store.roomMessages[1])
    await flush()
    expect(host.ingested.at(-1)?.messages.map((m) => [m.id, m.status])).toEqual([['mine', 2]])
    // the service page of the open, handed over after its wait, carries the recall too
    await vi.advanceTimersByTimeAsync(500)
    expect(host.ingested.at(-1)?.messages.map((m) => [m.id, m.status])).toEqual([['a', 1], ['mine', 2]])
    ctl.teardown()
  })

  it('shows live messages of its own room once and ignores other rooms', async () => {
    svc.getRoomMessages.mockResolvedValue({ list: [msg('a', 1)], has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    dispatchFrame({ type: 'room_message', room_id: 'r1', message: msg('b', 2) })
    dispatchFrame({ type: 'room_message', room_id: 'r1', message: msg('b', 2) })
    dispatchFrame({ type: 'room_message', room_id: 'r2', message: msg('c', 3, { room_id: 'r2' }) })
    dispatchFrame({ type: 'room_message', message: msg('d', 4, { room_id: '' }) })
    expect(ids()).toEqual(['a', 'b'])
    expect(store.rooms[0].last_message_preview).toBe('b')
    // another member's recall arrives as a frame of a known message
    dispatchFrame({ type: 'room_message', room_id: 'r1', message: msg('b', 2, { status: 2, content: '' }) })
    expect(store.roomMessages[1].status).toBe(2)
    ctl.teardown()
  })

  it('the live frame of a message being sent replaces its optimistic copy; the answer adds nothing', async () => {
    svc.getRoomMessages.mockResolvedValue({ list: [msg('a', 1)], has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    let answer: (m: RoomMessageItem) => void = () => {}
    svc.sendRoomMessage.mockImplementation(() => new Promise((r) => (answer = r)))
    ctl.sender.draft.value = ' 你好 '
    const sending = ctl.sender.sendRoom()
    await flush()
    const body = svc.sendRoomMessage.mock.calls[0][1]
    expect(body).toMatchObject({ kind: 'text', content: '你好', target_agent_ids: [] })
    expect(ids()).toHaveLength(2)
    const confirmed = msg('s1', 2, { sender_account_id: 'me', content: '你好', client_msg_id: body.client_msg_id })
    dispatchFrame({ type: 'room_message', room_id: 'r1', message: confirmed })
    expect(ids()).toEqual(['a', 's1'])
    answer({ ...confirmed, dispatch: { dispatched: [], failed: [] } })
    await sending
    expect(ids()).toEqual(['a', 's1'])
    ctl.teardown()
  })

  describe('a recall racing the list', () => {
    it('a menu still holding the optimistic copy recalls the service copy that replaced it', async () => {
      svc.getRoomMessages.mockResolvedValue({ list: [], has_more: false })
      const { ctl } = setup()
      await ctl.openRoom(ROOM)
      svc.sendRoomMessage.mockImplementation(async (_room: string, body: { client_msg_id: string }) =>
        msg('s1', 1, { sender_account_id: 'me', content: '撤回我', client_msg_id: body.client_msg_id }),
      )
      ctl.sender.draft.value = '撤回我'
      const sending = ctl.sender.sendRoom()
      const held = store.roomMessages[0]
      await sending
      expect(ids()).toEqual(['s1'])
      svc.recallRoomMessage.mockResolvedValue({ content: '' })
      await ctl.doRecallRoomMsg(held)
      expect(svc.recallRoomMessage).toHaveBeenCalledWith('r1', 's1')
      expect(store.roomMessages[0].status).toBe(2)
      ctl.teardown()
    })

    it('a service page fetched before the recall and merged after it keeps the message recalled', async () => {
      const mine = () => msg('mine', 2, { sender_account_id: 'me' })
      svc.getRoomMessages.mockResolvedValueOnce({ list: [msg('a', 1), mine()], has_more: false })
      const { ctl } = setup()
      await ctl.openRoom(ROOM)
      let answer: (page: { list: RoomMessageItem[]; has_more: boolean }) => void = () => {}
      svc.getRoomMessages.mockImplementationOnce(() => new Promise((r) => (answer = r)))
      const reopening = ctl.refreshMessages()
      await flush()
      svc.recallRoomMessage.mockResolvedValue({ content: '' })
      await ctl.doRecallRoomMsg(store.roomMessages[1])
      answer({ list: [msg('a', 1), mine()], has_more: false })
      await reopening
      expect(store.roomMessages.map((m) => [m.id, m.status])).toEqual([['a', 1], ['mine', 2]])
      ctl.teardown()
    })
  })

  describe('awaited replies', () => {
    const names = (ctl: ReturnType<typeof setup>['ctl']) => ctl.sender.pendingReplies.value.map((p) => p.agent_name)
    async function sendReaching(dispatched: string[]) {
      svc.getRoomMessages.mockResolvedValue({ list: [], has_more: false })
      store.agents = [{ id: 'g2', name: '商店名' }]
      const made = setup()
      const detail = { members: [], agents: [{ agent_id: 'g1', agent_name: '房间名' }] }
      const ctl = createRoomChatController({
        room: ref<RoomRecord | null>(store.activeRoom),
        msgsEl: ref(null),
        handleUnauthorized: () => false,
        showToast: () => {},
        getRoomDetail: () => detail,
      })
      made.ctl.teardown()
      await ctl.openRoom(ROOM)
      svc.sendRoomMessage.mockResolvedValue({ ...msg('s1', 1, { sender_account_id: 'me' }), dispatch: { dispatched, failed: [] } })
      ctl.sender.draft.value = 'hi'
      await ctl.sender.sendRoom()
      return ctl
    }

    it('names each agent reached once: the room detail, else the agent list, else 智能体', async () => {
      const ctl = await sendReaching(['g1', 'g2', 'g3', 'g1'])
      expect(names(ctl)).toEqual(['房间名', '商店名', '智能体'])
      ctl.teardown()
    })

    it.each([
      ['the agent answers', 'frame', ['商店名']],
      ['60 s pass', 'time', []],
      ['another room opens', 'open', []],
    ])('an entry ends when %s', async (_name, how, left) => {
      const ctl = await sendReaching(['g1', 'g2'])
      if (how === 'frame') dispatchFrame({ type: 'room_message', room_id: 'r1', message: msg('reply', 2, { sender_type: 1, sender_agent_id: 'g1', sender_account_id: null }) })
      if (how === 'time') await vi.advanceTimersByTimeAsync(60_000)
      if (how === 'open') await ctl.openRoom({ id: 'r2', type: 1, title: '别的' })
      expect(names(ctl)).toEqual(left)
      ctl.teardown()
    })
  })

  it('catches up after the newest confirmed message while a send is still pending at the end', async () => {
    svc.getRoomMessages.mockResolvedValueOnce({ list: [msg('a', 1), msg('b', 2)], has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    svc.sendRoomMessage.mockImplementation(() => new Promise(() => {}))
    ctl.sender.draft.value = 'x'
    void ctl.sender.sendRoom()
    await flush()
    svc.getRoomMessages.mockResolvedValueOnce({ list: [msg('c', 3)], has_more: false })
    window.dispatchEvent(new Event('focus'))
    await flush()
    expect(svc.getRoomMessages).toHaveBeenLastCalledWith('r1', { after_seq: 2, limit: 50 })
    expect(ids().filter((id) => !id.startsWith('local-'))).toEqual(['a', 'b', 'c'])
    ctl.teardown()
  })

  it('resends a retryable failure with the same client id until the sixth resend, then marks it failed', async () => {
    svc.getRoomMessages.mockResolvedValue({ list: [], has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    svc.sendRoomMessage.mockRejectedValue(new Error('响应不是合法 JSON（HTTP 503）'))
    ctl.sender.draft.value = 'x'
    await ctl.sender.sendRoom()
    // each wait is at most 1.3 times its delay, too short to reach the next resend as well
    for (const [i, delay] of [1000, 3000, 8000, 20_000, 40_000, 60_000].entries()) {
      expect([svc.sendRoomMessage.mock.calls.length, store.roomMessages[0]._pending, store.roomMessages[0]._failed]).toEqual([i + 1, true, false])
      await vi.advanceTimersByTimeAsync(delay * 1.3)
    }
    expect(svc.sendRoomMessage).toHaveBeenCalledTimes(7)
    expect(new Set(svc.sendRoomMessage.mock.calls.map((c) => c[1].client_msg_id)).size).toBe(1)
    expect(store.roomMessages[0]).toMatchObject({ _pending: false, _failed: true })
    expect(ctl.sender.retryCount()).toBe(0)
    ctl.teardown()
  })

  it('a resend goes to the agents assigned when the message was sent, and leaves a newer assignment alone', async () => {
    svc.getRoomMessages.mockResolvedValue({ list: [], has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    const targets = () => svc.sendRoomMessage.mock.calls.map((c) => [c[1].content, c[1].target_agent_ids])
    svc.sendRoomMessage.mockRejectedValueOnce(new Error('请求超时，请重试')).mockResolvedValue(msg('s1', 1, { sender_account_id: 'me' }))
    ctl.sender.assignAgentIds.value = ['a1']
    ctl.sender.draft.value = 'first'
    await ctl.sender.sendRoom()
    // a second message to no agent gets through while the first waits
    ctl.sender.assignAgentIds.value = []
    ctl.sender.draft.value = 'second'
    await ctl.sender.sendRoom()
    ctl.sender.assignAgentIds.value = ['a2'] // chosen for the next message
    window.dispatchEvent(new Event('online'))
    await flush()
    expect(targets()).toEqual([['first', ['a1']], ['second', []], ['first', ['a1']]])
    expect(ctl.sender.assignAgentIds.value).toEqual(['a2'])

    // a failed message resent by hand keeps its agents too
    svc.sendRoomMessage.mockReset()
    svc.sendRoomMessage.mockRejectedValueOnce(new Error('响应不是合法 JSON（HTTP 404）')).mockResolvedValue(msg('s3', 3, { sender_account_id: 'me' }))
    ctl.sender.draft.value = 'third'
    await ctl.sender.sendRoom()
    ctl.sender.assignAgentIds.value = []
    const failed = store.roomMessages.find((m) => m.content === 'third' && m._failed)
    expect(failed).toBeTruthy()
    await ctl.sender.resendFailedRoomMessage(ROOM, failed!)
    expect(targets()).toEqual([['third', ['a2']], ['third', ['a2']]])
    ctl.teardown()
  })

  it.each([
    ['HTTP 404 is not resent', '响应不是合法 JSON（HTTP 404）', 1, true],
    ['going online posts a waiting resend at once', '请求超时，请重试', 2, false],
    ['a refusal of the service itself is not resent', new ApiError('消息过长', 'too_long', undefined, 400), 1, true],
    ['a busy service (503 with its envelope) is resent', new ApiError('服务繁忙', 'unavailable', undefined, 503), 2, false],
  ])('%s', async (_name, failure, calls, failed) => {
    svc.getRoomMessages.mockResolvedValue({ list: [], has_more: false })
    const { ctl } = setup()
    await ctl.openRoom(ROOM)
    svc.sendRoomMessage.mockRejectedValueOnce(typeof failure === 'string' ? new Error(failure) : failure).mockResolvedValue(msg('s', 1, { sender_account_id: 'me' }))
    ctl.sender.draft.value = 'x'
    await ctl.sender.sendRoom()
    window.dispatchEvent(new Event('online'))
    await flush()
    expect(svc.sendRoomMessage).toHaveBeenCalledTimes(calls)
    expect(Boolean(store.roomMessages[0]._failed)).toBe(failed)
    expect(store.roomMessages[0]._failReason ?? '').toBe(typeof failure === 'string' || !failed ? '' : failure.message)
    ctl.teardown()
  })
})
