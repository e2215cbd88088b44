import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiError, LARGE_BODY_CHARS, apiGet, apiPath, apiPost, apiRequest, apiUpload, buildQuery, pathSegment } from '@/api/client'
import { clearToken, getToken, saveToken } from '@/api/token-store'
import { installShell, removeShell } from './shell-stub'

interface Sent {
  url: string
  init: RequestInit & { headers: Record<string, string> }
}
let requests: Sent[]
let answer: (url: string, init: RequestInit) => Response

beforeEach(() => {
  requests = []
  answer = () => new Response(JSON.stringify({ code: 'success', data: { ok: 1 } }), { status: 200 })
  vi.stubGlobal('fetch', (url: string, init: Sent['init']) => {
    requests.push({ url, init })
    return Promise.resolve(answer(url, init))
  })
  Object.assign(window, { __BV_API_BASE__: 'http://svc.test/api/' })
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(() => {
  vi.unstubAllGlobals()
  delete (window as { __BV_API_BASE__?: string }).__BV_API_BASE__
  removeShell()
})

describe('request shape', () => {
  it('builds the query from non-null params in order', () => {
    expect(buildQuery({ page: 1, page_size: 20, q: null, x: undefined })).toBe('?page=1&page_size=20')
    expect(buildQuery({ 'a b': 'c&d' })).toBe('?a%20b=c%26d')
    expect(buildQuery({})).toBe('')
  })

  it('sends GET with JSON content type and the stored bearer token; POST always has a body', async () => {
    localStorage.setItem('bv_token', 'T1')
    await apiGet('agents', { page: 1, q: null })
    await apiPost('/auth/logout')
    expect(requests[0].url).toBe('http://svc.test/api/agents?page=1')
    expect(requests[0].init).toMatchObject({
      method: 'GET',
      mode: 'cors',
      credentials: 'omit',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer T1' },
    })
    expect(requests[0].init.body).toBeUndefined()
    expect(requests[1].init.body).toBe('{}')
  })

  it('sends a long JSON body as a Blob of the same text, a short one as text', async () => {
    const text = '长'.repeat(LARGE_BODY_CHARS)
    await apiPost('/x', { text })
    await apiPost('/x', { text: 'short' })
    const [long, short] = requests.map((r) => r.init.body)
    expect(long).toBeInstanceOf(Blob)
    const read = await new Promise<string>((resolve) => {
      const reader = new FileReader()
      reader.onload = () => resolve(String(reader.result))
      reader.readAsText(long as Blob)
    })
    expect(JSON.parse(read)).toEqual({ text })
    expect(short).toBe('{"text":"short"}')
    expect(requests[0].init.headers['Content-Type']).toBe('application/json')
  })

  it('takes the token from the options: undefined means the stored one, null and a text are used as given', async () => {
    localStorage.setItem('bv_token', 'T1')
    const cases: Array<[Parameters<typeof apiGet>[2], string | undefined]> = [
      [undefined, 'Bearer T1'],
      [{}, 'Bearer T1'],
      [{ token: undefined }, 'Bearer T1'],
      [{ token: null }, undefined],
      [{ token: '' }, undefined],
      [{ token: 'SHARE' }, 'Bearer SHARE'],
    ]
    for (const [options] of cases) await apiGet('/shares/s', undefined, options)
    await apiPost('/shares/s/access', { code: 1 }, { token: null })
    expect(requests.map((r) => r.init.headers.Authorization)).toEqual([...cases.map(([, header]) => header), undefined])
  })

  it('encodes every id as exactly one path segment and refuses dot segments', () => {
    expect(apiPath`/agents/${'a/b?c#d'}/conversations/${42}`).toBe('/agents/a%2Fb%3Fc%23d/conversations/42')
    for (const bad of ['', '.', '..', null]) expect(() => pathSegment(bad)).toThrow('无效的 ID')
    expect(pathSegment('...')).toBe('...')
  })

  it('rejects the returned promise for an invalid id, sending nothing', async () => {
    const calls = [
      () => apiGet(apiPath`/rooms/${'..'}`),
      () => apiPost(apiPath`/agents/${''}/delete`),
      () => apiUpload(apiPath`/x/${null}`, new Blob(['a'])),
    ]
    for (const call of calls) {
      let promise: Promise<unknown> | undefined
      expect(() => (promise = call())).not.toThrow()
      await expect(promise).rejects.toThrow('无效的 ID')
    }
    expect(requests).toEqual([])
  })
})

describe('answers', () => {
  it('resolves with data, absent data included', async () => {
    expect(await apiGet('/x')).toEqual({ ok: 1 })
    answer = () => new Response('{"code":"success"}')
    expect(await apiGet('/x')).toBeUndefined()
  })

  it('rejects a failure envelope with an ApiError, even on HTTP 200', async () => {
    answer = () => new Response(JSON.stringify({ code: 'bad_input', message: '', data: { f: 1 } }), { status: 400 })
    const err = await apiGet('/x').catch((e) => e)
    expect(err).toBeInstanceOf(ApiError)
    expect(err).toMatchObject({ message: '请求失败', code: 'bad_input', data: { f: 1 } })
    answer = () => new Response(JSON.stringify({ message: 'nope' }))
    expect(await apiGet('/x').catch((e) => e)).toMatchObject({ message: 'nope', code: 'fail' })
  })

  it('names the status when the body is not JSON', async () => {
    answer = () => new Response('<html>bad gateway</html>', { status: 502 })
    await expect(apiGet('/x')).rejects.toThrow('响应不是合法 JSON（HTTP 502）')
  })

  it('aborts after 30 s with the time-out text', async () => {
    vi.useFakeTimers()
    try {
      vi.stubGlobal(
        'fetch',
        (_url: string, init: RequestInit) =>
          new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
      )
      const p = apiGet('/slow').catch((e: Error) => e)
      await vi.advanceTimersByTimeAsync(29_999)
      await vi.advanceTimersByTimeAsync(1)
      expect(((await p) as Error).message).toBe('请求超时，请重试')
    } finally {
      vi.useRealTimers()
    }
  })

  it('passes network failures on unchanged', async () => {
    const boom = new TypeError('Failed to fetch')
    vi.stubGlobal('fetch', () => Promise.reject(boom))
    expect(await apiGet('/x').catch((e) => e)).toBe(boom)
  })
})

describe('unauthorized', () => {
  const kicked = () => new Response(JSON.stringify({ code: 'unauthorized', message: '已下线', data: { reason: 'session_kicked' } }), { status: 401 })

  it('signs out a stored-token request: kicked flag, every token-like key, host told', async () => {
    const shell = installShell()
    answer = kicked
    localStorage.setItem('bv_token', 'T1')
    localStorage.setItem('other_Token_x', 'y')
    sessionStorage.setItem('refreshTOKEN', 'z')
    localStorage.setItem('bv_theme', 'dark')
    window.history.replaceState(null, '', '/s/share1') // on a share page the page stays
    const err = await apiGet('/account').catch((e) => e)
    expect(err).toMatchObject({ code: 'unauthorized' })
    expect(sessionStorage.getItem('bv_kicked')).toBe('1')
    expect([localStorage.getItem('bv_token'), localStorage.getItem('other_Token_x'), sessionStorage.getItem('refreshTOKEN')]).toEqual([null, null, null])
    expect(localStorage.getItem('bv_theme')).toBe('dark')
    await new Promise((r) => setTimeout(r, 0))
    expect(shell.calls.map((c) => c.name)).toContain('token_clear')
    expect(window.location.pathname).toBe('/s/share1')
  })

  it('only reports it for an explicit token', async () => {
    answer = kicked
    localStorage.setItem('bv_token', 'T1')
    await expect(apiRequest('/shares/x', { token: 'SHARE' })).rejects.toMatchObject({ code: 'unauthorized' })
    expect(localStorage.getItem('bv_token')).toBe('T1')
    expect(sessionStorage.getItem('bv_kicked')).toBeNull()
  })
})

describe('token store', () => {
  it('keeps the token in exactly one storage and hands it to the host', async () => {
    const shell = installShell()
    await saveToken('A', false)
    expect([localStorage.getItem('bv_token'), sessionStorage.getItem('bv_token')]).toEqual([null, 'A'])
    await saveToken('B', true)
    expect([localStorage.getItem('bv_token'), sessionStorage.getItem('bv_token')]).toEqual(['B', null])
    expect(getToken()).toBe('B')
    await clearToken()
    expect(getToken()).toBe('')
    expect(shell.calls).toEqual([
      { name: 'token_set', args: { token: 'A' } },
      { name: 'token_set', args: { token: 'B' } },
      { name: 'token_clear', args: undefined },
    ])
  })
})
