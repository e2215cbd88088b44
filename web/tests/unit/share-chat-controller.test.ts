import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createShareChatController, type ShareApi } from '@/views/share/share-chat-controller'

class ApiFailure extends Error {
  constructor(message: string, public code: string) {
    super(message)
  }
}
const network = () => new TypeError('Failed to fetch')

function fixture(over: Partial<ShareApi> = {}, opts: { signedIn?: boolean; shell?: boolean } = {}) {
  const api: ShareApi = {
    fetchShare: vi.fn(async () => ({ agent_name: 'Hermes', need_password: false, expired: false })),
    requestShareAccess: vi.fn(async () => ({ access_token: 'share-tok' })),
    createShareConversation: vi.fn(async () => ({ id: 'c1', agent_id: 'ag1', thread_id: 't1' })),
    shareHistory: vi.fn(async () => [{ id: 'h1', message_role: 'USER', message_content: 'hi' }, { message_id: 'h2', message_role: '2', message_content: 'yo' }]),
    shareSend: vi.fn(async () => {}),
    shareUploadImage: vi.fn(async () => 'http://x/i.png'),
    shareUploadFile: vi.fn(async () => ({ url: 'http://x/f.txt', name: 'f.txt' })),
    decideApproval: vi.fn(async () => {}),
    pendingApprovals: vi.fn(async () => []),
    ...over,
  }
  let frameHandler: ((p: unknown) => void) | null = null
  const unlisten = vi.fn()
  const host = {
    isDesktopShell: () => opts.shell !== false,
    callCommand: vi.fn(async (_name: string, _args?: Record<string, unknown>): Promise<unknown> => null),
    listenEvent: vi.fn(async (_n: string, h: (p: unknown) => void) => {
      frameHandler = h
      return unlisten
    }),
  }
  const deps = {
    shareId: 'shr_9',
    api,
    host,
    hasToken: () => opts.signedIn !== false,
    replaceRoute: vi.fn(),
    pushRoute: vi.fn(),
    openUrl: vi.fn(),
    scrollToBottom: vi.fn(),
    now: () => 1_700_000_000_000,
  }
  const c = createShareChatController(deps)
  return { c, api, host, deps, unlisten, frame: (f: unknown) => frameHandler?.(f) }
}

describe('shared-agent page phases', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    ['open share, signed in', {}, {}, 'ready', ''],
    ['unknown share', { fetchShare: async () => Promise.reject(new ApiFailure('分享不存在', 'not_found')) }, {}, 'expired', '该分享已停用'],
    ['empty description', { fetchShare: async () => null }, {}, 'expired', '分享不存在或已失效'],
    ['exhausted', { fetchShare: async () => ({ expired: true, expire_reason: 'access_exhausted' }) }, {}, 'expired', '该分享的对话次数已用完'],
    ['lapsed', { fetchShare: async () => ({ expired: true, expire_reason: 'expired' }) }, {}, 'expired', '该分享已失效'],
    ['closed', { fetchShare: async () => ({ expired: true, expire_reason: 'closed' }) }, {}, 'expired', '该分享已停用'],
    ['service unreachable', { fetchShare: async () => Promise.reject(network()) }, {}, 'failed', ''],
    ['password share, signed out', { fetchShare: async () => ({ need_password: true }) }, { signedIn: false }, 'need_password', ''],
    ['open share, signed out', {}, { signedIn: false }, 'need_login', ''],
    ['access refused: closed', { requestShareAccess: async () => Promise.reject(new ApiFailure('该分享已停用', 'share_closed')) }, {}, 'expired', '该分享已停用'],
    ['access refused: exhausted', { requestShareAccess: async () => Promise.reject(new ApiFailure('用完', 'access_exhausted')) }, {}, 'expired', '该分享的对话次数已用完'],
    ['network failure while entering', { createShareConversation: async () => Promise.reject(network()) }, {}, 'failed', ''],
    ['history fails: still ready', { shareHistory: async () => Promise.reject(network()) }, {}, 'ready', ''],
  ])('%s → %s', async (_name, over, opts, phase, message) => {
    const { c } = fixture(over as Partial<ShareApi>, opts)
    await c.bootstrap()
    expect(c.state.phase).toBe(phase)
    if (phase === 'expired') expect(c.expireMessage()).toBe(message)
  })

  it('a network failure while entering can be retried, and the half-opened stream is stopped', async () => {
    const { c, api, host } = fixture({ createShareConversation: vi.fn().mockRejectedValueOnce(network()).mockResolvedValue({ id: 'c1', agent_id: 'ag1', thread_id: 't1' }) })
    await c.bootstrap()
    expect([c.state.phase, c.state.failure]).toEqual(['failed', 'Failed to fetch'])
    expect(host.callCommand).toHaveBeenCalledWith('share.streamStop')
    await c.bootstrap()
    expect(c.state.phase).toBe('ready')
    expect(api.requestShareAccess).toHaveBeenCalledTimes(2)
    expect(c.state.messages.map((m) => [m.id, m.role])).toEqual([
      ['h1', 'user'],
      ['h2', 'assistant'],
    ])
  })

  it('password gate: signed out asks to sign in; a wrong password stays; the right one enters', async () => {
    let signedIn = false
    const access = vi.fn().mockRejectedValueOnce(new ApiFailure('口令不正确了', 'wrong_password')).mockRejectedValueOnce(new Error('')).mockResolvedValue({ access_token: 'T' })
    const f = fixture({ fetchShare: async () => ({ need_password: true, agent_name: 'A' }), requestShareAccess: access })
    f.deps.hasToken = () => signedIn
    const c = createShareChatController(f.deps)
    await c.bootstrap()
    expect(c.state.phase).toBe('need_password')
    c.state.password = '8888'
    await c.submitPassword()
    expect(c.state.phase).toBe('need_login')
    expect(access).not.toHaveBeenCalled()
    signedIn = true
    c.state.phase = 'need_password'
    await c.submitPassword()
    expect([c.state.phase, c.state.passwordError]).toEqual(['need_password', '口令不正确了'])
    await c.submitPassword()
    expect(c.state.passwordError).toBe('口令不正确')
    await c.submitPassword()
    expect(access).toHaveBeenLastCalledWith('shr_9', '8888')
    expect([c.state.phase, c.state.password]).toEqual(['ready', ''])
    expect(f.host.callCommand).toHaveBeenCalledWith('share.streamStart', { token: 'T' })
  })

  it('streams a reply from share frames, ignores other threads, and stops the stream on leaving', async () => {
    const { c, frame, host, unlisten } = fixture()
    await c.bootstrap()
    frame({ type: 'reply', thread_id: 'other', data: { text: 'x' } })
    frame({ type: 'reply', thread_id: 't1', data: { text: 'Hel', done: false } })
    frame({ data: { text: 'lo' } })
    expect(c.state.generating).toBe(true)
    frame({ type: 'reply', thread_id: 't1', data: { text: '!', done: true } })
    const reply = c.state.messages[c.state.messages.length - 1]
    expect([reply.content, reply.streaming, c.state.generating]).toEqual(['Hello!', false, false])
    frame({ type: 'reply', thread_id: 't1', data: { done: true } })
    expect(c.state.messages.length).toBe(3)
    c.dispose()
    expect(unlisten).toHaveBeenCalled()
    expect(host.callCommand).toHaveBeenLastCalledWith('share.streamStop')
  })

  it.each([
    ['pieces, then a final frame with the last piece', ['Hel', 'lo'], '!', 'Hello!'],
    ['pieces, then an empty final frame', ['Hel', 'lo'], '', 'Hello'],
    ['pieces, then a final frame with the whole text', ['Hel', 'lo'], 'Hello', 'Hello'],
    ['a final frame alone', [], 'Hello', 'Hello'],
  ])('never shows a reply twice: %s', async (_name, pieces, last, want) => {
    const { c, frame } = fixture()
    await c.bootstrap()
    const before = c.state.messages.length
    for (const p of pieces) frame({ type: 'reply', thread_id: 't1', data: { text: p } })
    frame({ type: 'reply', thread_id: 't1', data: { text: last, done: true } })
    expect(c.state.messages.slice(before).map((m) => [m.content, m.streaming])).toEqual([[want, false]])
  })

  it('leaving while the stream is still starting never listens afterwards', async () => {
    let release: (v: unknown) => void = () => {}
    const { c, host } = fixture()
    host.callCommand.mockImplementation(async (name: string) => (name === 'share.streamStart' ? new Promise((r) => (release = r)) : null))
    const boot = c.bootstrap()
    await vi.advanceTimersByTimeAsync(0)
    c.dispose()
    release(null)
    await boot
    expect(host.listenEvent).not.toHaveBeenCalled()
    expect(host.callCommand).toHaveBeenCalledWith('share.streamStop')
  })

  it('approval requests count down, replace by id, and stop counting when the page is left', async () => {
    const { c, frame, api } = fixture()
    await c.bootstrap()
    frame({ type: 'reply', thread_id: 't1', data: { approval: { approval_id: 'ap1', title: ' 删除 ', options: [{ name: '允许' }, { option_id: 'deny' }] } } })
    frame({ data: { approval: { approval_id: 'ap1', expires_in_ms: 3000 } } })
    frame({ data: { approval: { title: 'no id' } } })
    expect(c.state.pendingApprovals.length).toBe(1)
    const item = c.state.pendingApprovals[0]
    expect([item.action, item._remain]).toEqual(['需要授权的操作', 3])
    await vi.advanceTimersByTimeAsync(3000)
    expect(c.state.pendingApprovals[0]._remain).toBe(0)
    await c.decideApproval(c.state.pendingApprovals[0], true)
    expect(api.decideApproval).not.toHaveBeenCalled()

    frame({ data: { approval: { approval_id: 'ap2', title: 't', options: [{ name: '允许' }, { option_id: 'deny' }] } } })
    const ap2 = c.state.pendingApprovals[1]
    expect([ap2.payload_preview, ap2._remain]).toEqual(['', 300])
    await vi.advanceTimersByTimeAsync(2000)
    expect(c.state.pendingApprovals[1]._remain).toBe(298)
    await c.decideApproval(ap2, true)
    expect(api.decideApproval).toHaveBeenCalledWith('ap2', true, 'share-tok')
    await vi.advanceTimersByTimeAsync(400)
    expect(c.state.pendingApprovals.map((a) => a.id)).toEqual(['ap1'])
    c.dispose()
    await vi.advanceTimersByTimeAsync(5000)
    expect(c.state.pendingApprovals[0]._remain).toBe(0)
    expect(vi.getTimerCount()).toBe(0)
  })

  it("a request's card takes the service's record of the operation; other records and a failed load change nothing", async () => {
    const record = { id: 'ap1', agent_id: 'ag1', action: 'shell', risk_level: 2, payload_preview: 'sudo systemctl restart nginx', remain_seconds: 590 }
    const other = { id: 'ap9', agent_id: 'ag1', action: 'shell', risk_level: 3, payload_preview: 'rm -rf /tmp/x', remain_seconds: 100 }
    const { c, frame, api } = fixture({ pendingApprovals: vi.fn(async () => [other, record]) })
    await c.bootstrap()
    frame({ data: { approval: { approval_id: 'ap1', title: 'shell', options: [{ name: '批准' }, { name: '拒绝' }] } } })
    await vi.advanceTimersByTimeAsync(0)
    expect(c.state.pendingApprovals.map((a) => [a.id, a.payload_preview, a.risk_level, a._remain])).toEqual([['ap1', 'sudo systemctl restart nginx', 2, 590]])
    // A later frame of the same request keeps the record and asks no more.
    frame({ data: { approval: { approval_id: 'ap1', expires_in_ms: 5000 } } })
    expect(c.state.pendingApprovals[0].payload_preview).toBe('sudo systemctl restart nginx')
    expect(api.pendingApprovals).toHaveBeenCalledTimes(1)

    const failing = fixture({ pendingApprovals: vi.fn(async () => Promise.reject(network())) })
    await failing.c.bootstrap()
    failing.frame({ data: { approval: { approval_id: 'ap2', title: 'shell' } } })
    await vi.advanceTimersByTimeAsync(0)
    expect(failing.c.state.pendingApprovals.map((a) => [a.id, a.action, a._remain])).toEqual([['ap2', 'shell', 300]])
    c.dispose()
    failing.c.dispose()
  })

  it('a failed decision keeps the card disabled with "需在客户端内处理"', async () => {
    const { c, frame } = fixture({ decideApproval: async () => Promise.reject(new ApiFailure('no', 'forbidden')) })
    await c.bootstrap()
    frame({ data: { approval: { approval_id: 'ap1' } } })
    await c.decideApproval(c.state.pendingApprovals[0], false)
    expect([c.state.pendingApprovals[0]._error, c.state.pendingApprovals[0]._busy, c.toast.value]).toEqual([true, false, '需在客户端内处理'])
    c.dispose()
  })

  it('sends text with attachment links under the share token; a failed send marks the message', async () => {
    const send = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new ApiFailure('', 'fail'))
    const { c } = fixture({ shareSend: send })
    await c.bootstrap()
    await c.upload(new File(['x'], 'a.png', { type: 'IMAGE/PNG' }))
    await c.upload(new File(['x'], 'b.txt', { type: 'text/plain' }))
    c.state.draft = '   '
    await c.sendDraft()
    expect(send).toHaveBeenCalledWith('ag1', 't1', {
      text: '[a.png](http://x/i.png)\n[f.txt](http://x/f.txt)',
      message_id: 'm-1700000000000',
      files: [
        { name: 'a.png', url: 'http://x/i.png', media_kind: 'image', is_image: true },
        { name: 'f.txt', url: 'http://x/f.txt', media_kind: 'file', is_image: false },
      ],
    }, 'share-tok')
    c.state.draft = '  '
    await c.sendDraft()
    expect(send).toHaveBeenCalledTimes(1)
    c.state.draft = 'hi'
    await c.sendDraft()
    const last = c.state.messages[c.state.messages.length - 1]
    expect([last.failed, c.state.generating, c.toast.value]).toEqual([true, false, '发送失败'])
    c.dispose()
  })

  it('uploads one file at a time: a paste while an upload runs is ignored; a failed or empty upload only toasts', async () => {
    let finish: (url: string) => void = () => {}
    const image = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)))
    const { c, api } = fixture({ shareUploadImage: image, shareUploadFile: vi.fn().mockResolvedValueOnce({ url: '', name: 'x' }).mockRejectedValueOnce(new Error('太大')) })
    await c.bootstrap()
    const first = c.pasteFiles([new File(['x'], 'a.png', { type: 'image/png' }), new File(['y'], 'b.png', { type: 'image/png' })])
    expect(c.state.uploading).toBe(true)
    await c.pasteFiles([new File(['z'], 'c.png', { type: 'image/png' })])
    finish('http://x/a.png')
    await first
    expect([image.mock.calls.length, c.state.uploading, c.state.attachments]).toEqual([1, false, [{ name: 'a.png', url: 'http://x/a.png', is_image: true }]])
    await c.upload(new File(['x'], 'n.txt'))
    expect(c.toast.value).toBe('上传失败')
    await c.upload(new File(['x'], 'big.txt'))
    expect([c.toast.value, c.state.attachments.length, api.shareUploadFile]).toEqual(['太大', 1, expect.anything()])
    c.dispose()
  })

  it.each([
    ['https://pay.example/x', true],
    ['http://pay.example/x', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['brivane://x', false],
    ['', false],
  ])('links from the service: %s opens: %s', (url, opens) => {
    const { c, deps } = fixture()
    c.openExternal(url)
    expect(deps.openUrl).toHaveBeenCalledTimes(opens ? 1 : 0)
  })
})

describe('shared-agent page: refused access', () => {
  // Only "closed" and "access_exhausted" are reasons of the page; every other
  // refusal of the service reads as a closed share. Only a failure to reach
  // the service is the retryable "failed" phase.
  it.each([
    ['share_closed', 'expired', '该分享已停用'],
    ['access_exhausted', 'expired', '该分享的对话次数已用完'],
    ['share_expired', 'expired', '该分享已停用'],
    ['expired', 'expired', '该分享已停用'],
    ['not_found', 'expired', '该分享已停用'],
    ['fail', 'expired', '该分享已停用'],
    ['', 'failed', ''],
  ])('code %j → %s %s', async (code, phase, message) => {
    const refusal = code ? new ApiFailure('拒绝', code) : network()
    const { c } = fixture({ requestShareAccess: async () => Promise.reject(refusal) })
    await c.bootstrap()
    expect([c.state.phase, phase === 'expired' ? c.expireMessage() : '']).toEqual([phase, message])
  })
})

describe('shared-agent page: failed sends', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // The page has no resends: every failure marks the message at once and
  // toasts its text; nothing is sent again later.
  it.each([
    ['network failure', network(), 'Failed to fetch'],
    ['transport failure with a retryable status', new Error('HTTP 503'), 'HTTP 503'],
    ['refusal of the service', new ApiFailure('消息过长', 'too_long'), '消息过长'],
    ['share token refused', new ApiFailure('', 'unauthorized'), '发送失败'],
  ])('%s', async (_name, error, toast) => {
    const send = vi.fn().mockRejectedValue(error)
    const { c } = fixture({ shareSend: send })
    await c.bootstrap()
    c.state.draft = 'hi'
    await c.sendDraft()
    const last = c.state.messages[c.state.messages.length - 1]
    expect([last.id, last.failed, c.state.generating, c.state.sending, c.toast.value]).toEqual(['user-m-1700000000000', true, false, false, toast])
    await vi.advanceTimersByTimeAsync(300_000)
    expect(send).toHaveBeenCalledTimes(1)
    c.dispose()
  })
})
