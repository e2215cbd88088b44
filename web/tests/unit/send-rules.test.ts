import { afterEach, describe, expect, it, vi } from 'vitest'
import { apiPost } from '@/api/client'
import { handleSendEnter, isImeComposing, isSendEnter } from '@/lib/keyboard'
import { judgeSendFailure, isRetryableSendError, resendDelayMs } from '@/composables/chat/send-rules'
import { attachmentSummary, composeMessage } from '@/views/messages/agent/send-rules'
import type { PendingAttachment } from '@/types/conversation'

describe('keyboard helpers', () => {
  it.each([
    [{ key: 'Enter' }, true],
    [{ key: 'Enter', code: 'NumpadEnter' }, true],
    [{ key: 'x', code: 'NumpadEnter' }, true],
    [{ key: 'Enter', shiftKey: true }, false],
    [{ key: 'Enter', ctrlKey: true }, true],
    [{ key: 'Enter', isComposing: true }, false],
    [{ key: 'Enter', keyCode: 229 }, false],
    [{ key: 'Enter', keyCode: 229, isComposing: false }, true],
    [{ key: 'a' }, false],
  ])('isSendEnter(%j) is %s', (e, want) => {
    expect(isSendEnter(e)).toBe(want)
  })

  it('an input-method key never sends and keeps its default; Enter sends without a new line', () => {
    expect(isImeComposing({ keyCode: 229 })).toBe(true)
    let sent = 0
    let prevented = 0
    const ev = (over: object) => ({ key: 'Enter', preventDefault: () => (prevented += 1), ...over })
    handleSendEnter(ev({ isComposing: true }), () => (sent += 1))
    expect([sent, prevented]).toEqual([0, 0])
    handleSendEnter(ev({}), () => (sent += 1))
    expect([sent, prevented]).toEqual([1, 1])
  })
})

describe('send rules', () => {
  const refusal = (message: string, code = 'fail', status = 400) => Object.assign(new Error(message), { code, status })
  // One table for every surface: agent conversations take the offline
  // answers as accepted, rooms and the shared page do not.
  it.each([
    ['HTTP 404 not found', false, 'final'],
    ['http  403', false, 'final'],
    ['响应不是合法 JSON（HTTP 404）', false, 'final'],
    ['HTTP 400', false, 'final'],
    ['HTTP 408', true, 'retry'],
    ['invalid response (http  429)', true, 'retry'],
    ['HTTP 429 too many', true, 'retry'],
    ['响应不是合法 JSON（HTTP 503）', true, 'retry'],
    ['请求超时，请重试', true, 'retry'],
    ['会话不存在', true, 'retry'],
    ['Failed to fetch', true, 'retry'],
    ['', true, 'retry'],
  ] as const)('transport failure %j: retryable %s, judged %s', (message, retryable, kind) => {
    expect(isRetryableSendError(message)).toBe(retryable)
    expect(judgeSendFailure(new Error(message))).toBe(kind)
    expect(judgeSendFailure(new Error(message), { offlineAccepted: true })).toBe(kind)
  })

  it.each([
    [refusal('消息过长', 'bad_request', 400), {}, 'refused'],
    [refusal('HTTP 503 upstream', 'internal', 503), {}, 'retry'],
    [refusal('登录已失效', 'unauthorized'), { offlineAccepted: true }, 'unauthorized'],
    [refusal('智能体离线'), { offlineAccepted: true }, 'offline'],
    [refusal('智能体离线'), {}, 'refused'],
    [new Error('连接未就绪'), { offlineAccepted: true }, 'offline'],
    [new Error('智能体未绑定网关'), { offlineAccepted: true }, 'offline'],
    [new Error('HTTP 500'), { offlineAccepted: true }, 'retry'],
  ] as const)('service answer %#: %s', (error, opts, kind) => {
    expect(judgeSendFailure(error, opts)).toBe(kind)
  })

  // The service's answers as the request client turns them into errors: the
  // envelope decides that the send failed, the HTTP status whether sending
  // again can change it.
  describe('service answers through the request client', () => {
    afterEach(() => vi.unstubAllGlobals())
    const envelope = (code: string, message: string) => JSON.stringify({ code, message })
    it.each([
      ['over-long text, 400', 400, envelope('bad_request', '参数 text 过长'), 'refused'],
      ['no such conversation, 404', 404, envelope('not_found', '会话不存在'), 'refused'],
      ['conflict, 409', 409, envelope('conflict', '冲突'), 'refused'],
      ['service unavailable with a body, 503', 503, envelope('unavailable', '服务繁忙'), 'retry'],
      ['internal error with a body, 500', 500, envelope('internal', '内部错误'), 'retry'],
      ['too many requests with a body, 429', 429, envelope('rate_limited', '请求过于频繁'), 'retry'],
      ['request time-out with a body, 408', 408, envelope('timeout', '请求超时'), 'retry'],
      ['a plain service message, 200', 200, JSON.stringify({ message: '发送失败' }), 'retry'],
      ['gateway page without JSON, 502', 502, '<html>bad gateway</html>', 'retry'],
      ['not-found page without JSON, 404', 404, '<html>not found</html>', 'final'],
    ] as const)('%s', async (_name, status, body, kind) => {
      vi.stubGlobal('fetch', () => Promise.resolve(new Response(body, { status })))
      const err = await apiPost('/send', { text: 'x' }, { token: 't' }).catch((e: unknown) => e)
      expect(judgeSendFailure(err)).toBe(kind)
    })
  })

  it('the resend schedule is 1, 3, 8, 20, 40, 60 s times 0.7 + 0.6·random, then exhausted', () => {
    expect([0, 1, 2, 3, 4, 5].map((k) => resendDelayMs(k, () => 0.5))).toEqual([1000, 3000, 8000, 20000, 40000, 60000])
    expect(resendDelayMs(0, () => 0)).toBeCloseTo(700)
    expect(resendDelayMs(5, () => 0.999999)).toBeCloseTo(78_000, -1)
    expect(resendDelayMs(6, () => 0.5)).toBeNull()
    expect(resendDelayMs(-1, () => 0.5)).toBeNull()
  })

  const att = (kind: 'image' | 'file', status: PendingAttachment['status'] = 'done', name = 'a.txt'): PendingAttachment => ({
    id: name,
    kind,
    name,
    file: new Blob(),
    preview: '',
    status,
    url: status === 'done' ? `http://f/${name}` : '',
    error: '',
  })

  it.each([
    [[], ''],
    [[att('image')], '[图片]'],
    [[att('file', 'done', '报告.pdf')], '[文件] 报告.pdf'],
    [[att('image'), att('file', 'done', 'b'), att('file', 'done', 'c')], '[图片×1] [文件×2]'],
    [[att('file', 'done', 'b'), att('file', 'done', 'c')], '[文件×2]'],
  ])('attachment summary %#', (pending, want) => {
    expect(attachmentSummary(composeMessage('', pending).files)).toBe(want)
  })

  it('a draft of blanks with one uploaded image sends "[图片]"; failed or uploading attachments are not sent', () => {
    expect(composeMessage('   ', [att('image')])).toEqual({ text: '[图片]', files: [{ url: 'http://f/a.txt', name: 'a.txt', media_kind: 'image', is_image: true }] })
    expect(composeMessage(' hi ', [att('file', 'error'), att('file', 'uploading')])).toEqual({ text: 'hi', files: [] })
  })
})
