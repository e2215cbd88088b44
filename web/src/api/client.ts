// ApiClient: every request of the page to the service goes through here.
// It adds the bearer token, enforces the time-out, unwraps the envelope
// {code, message, data}, logs each request and signs the user out when the
// service answers "unauthorized" to a request made with the stored token.
//
// Views never call this module: each area has its request module beside it
// (web/src/api/<area>.ts) with one typed function per endpoint, and every id
// goes through apiPath, which encodes it as exactly one path segment.
import { PageLogger } from '@/host/logger'
import { Timings } from '@/timings'
import { apiBase } from '@/api/config'
import { clearToken, getToken } from '@/api/token-store'
import type { Envelope } from '@/types/api'

/**
 * The service's own failure answer: the envelope's code (which decides that
 * the request failed) and, beside it, the HTTP status of the answer (which
 * tells a refusal from a passing fault; 0 when unknown).
 */
export class ApiError extends Error {
  code: string
  data: unknown
  status: number
  constructor(message: string, code: string, data?: unknown, status = 0) {
    super(message)
    this.name = 'ApiError'
    this.code = code
    this.data = data
    this.status = status
  }
}

/** A path that apiPath could not build; a request with it rejects with the error. */
export class InvalidPath {
  readonly error: Error
  constructor(error: Error) {
    this.error = error
  }
}

/** What the request functions take as path: a literal path or apiPath's result. */
export type RequestPath = string | InvalidPath

export type PathId = string | number

/**
 * One id as one path segment. Ids that a URL parser would treat as "." or
 * ".." (or that are empty) cannot be a segment of their own and are refused.
 */
export function pathSegment(id: PathId | null | undefined): string {
  const text = id === undefined || id === null ? '' : String(id)
  const encoded = encodeURIComponent(text)
  if (!text || /^(\.|%2e){1,2}$/i.test(encoded)) throw new Error('无效的 ID')
  return encoded
}

/**
 * Tagged template: every interpolated value becomes one encoded segment. An
 * invalid id gives an InvalidPath, so the request it is passed to rejects
 * (the caller's promise fails; nothing throws synchronously).
 */
export function apiPath(strings: TemplateStringsArray, ...ids: Array<PathId | null | undefined>): RequestPath {
  let out = strings[0]
  try {
    ids.forEach((id, i) => {
      out += pathSegment(id) + strings[i + 1]
    })
  } catch (e) {
    return new InvalidPath(e instanceof Error ? e : new Error(String(e)))
  }
  return out
}

/** Query values are sent as text; null and undefined values are left out. */
export type QueryParams = Record<string, unknown>

export function buildQuery(params: QueryParams | null | undefined): string {
  if (!params || typeof params !== 'object') return ''
  const pairs: string[] = []
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue
    pairs.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
  }
  return pairs.length ? `?${pairs.join('&')}` : ''
}

/**
 * The token choice of a request. token undefined (or no options): the stored
 * token, and an "unauthorized" answer signs the user out. token given (null
 * or a text): that token, no header when it is empty, and "unauthorized" is
 * only reported to the caller.
 */
export interface TokenOptions {
  token?: string | null
}

export interface RequestOptions extends TokenOptions {
  method?: 'GET' | 'POST'
  params?: QueryParams
  body?: unknown
  /** Milliseconds; 30 s by default. */
  timeout?: number
  /** The request outlives a reload of the page. */
  keepalive?: boolean
}

function requestUrl(path: string): string {
  const p = String(path || '')
  return apiBase() + (p.startsWith('/') ? p : `/${p}`)
}

interface Outcome {
  method: string
  path: string
  status: number
  ms: number
  ok: boolean
  code?: string
  message?: string
}

function logOutcome({ method, path, status, ms, ok, code, message }: Outcome): void {
  if (status === 401 || status === 403 || code === 'unauthorized') {
    PageLogger.error('http', 'unauthorized', { method, path, status })
  }
  if (!ok) PageLogger.warn('http', 'fail', { method, path, status, ms, code, message })
  else if (ms > Timings.slowRequestMs) PageLogger.warn('http', 'request', { method, path, status, ms })
  else PageLogger.debug('http', 'request', { method, path, status, ms })
}

function onSignInRoute(): boolean {
  try {
    const p = window.location.pathname || ''
    return p === '/login' || p.startsWith('/s/')
  } catch {
    return false
  }
}

// The service no longer accepts the stored token: sign out and reload at sign-in.
function signOutUnauthorized(data: unknown): void {
  try {
    if (data && typeof data === 'object' && (data as { reason?: unknown }).reason === 'session_kicked') {
      window.sessionStorage.setItem('bv_kicked', '1')
    }
  } catch {
    // storage failures are ignored
  }
  void clearToken()
  if (!onSignInRoute()) {
    try {
      window.location.replace('/login')
    } catch {
      // no location to change
    }
  }
}

interface SendSpec {
  method: string
  headers: Record<string, string>
  body?: BodyInit
  query?: string
  timeout: number
  explicitToken: boolean
  fallback: string
  timeoutLog: string
  timeoutText: string
  keepalive?: boolean
}

// Shared steps of JSON requests and uploads.
async function send<T>(path: string, req: SendSpec): Promise<T> {
  const { method, headers, body, query = '', timeout, explicitToken, fallback, timeoutLog, timeoutText, keepalive } = req
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), timeout)
  const started = Date.now()
  const elapsed = () => Date.now() - started
  let logged = false
  try {
    const init: RequestInit = { method, headers, mode: 'cors', credentials: 'omit', signal: controller.signal }
    if (body !== undefined && body !== null) init.body = body
    if (keepalive) init.keepalive = true
    const response = await fetch(requestUrl(path) + query, init)
    const status = response.status
    let envelope: unknown
    try {
      envelope = await response.json()
    } catch (e) {
      if (controller.signal.aborted) throw e
      logged = true
      logOutcome({ method, path, status, ms: elapsed(), ok: false, code: 'bad_json', message: `HTTP ${status}` })
      throw new Error(`响应不是合法 JSON（HTTP ${status}）`, { cause: e })
    }
    const env: Envelope<T> = envelope && typeof envelope === 'object' ? (envelope as Envelope<T>) : {}
    if (env.code === 'success') {
      logged = true
      logOutcome({ method, path, status, ms: elapsed(), ok: true })
      return env.data as T
    }
    const message = (typeof env.message === 'string' && env.message) || fallback
    const err = new ApiError(message, env.code ? String(env.code) : 'fail', env.data, status)
    logged = true
    logOutcome({ method, path, status, ms: elapsed(), ok: false, code: err.code, message })
    if (err.code === 'unauthorized' && !explicitToken) signOutUnauthorized(env.data)
    throw err
  } catch (e) {
    if (controller.signal.aborted && !(e instanceof ApiError) && !logged) {
      logOutcome({ method, path, status: 0, ms: elapsed(), ok: false, code: 'timeout', message: timeoutLog })
      throw new Error(timeoutText, { cause: e })
    }
    if (!logged) {
      const text = e instanceof Error ? e.message : String(e)
      logOutcome({ method, path, status: 0, ms: elapsed(), ok: false, code: 'network', message: text })
    }
    throw e
  } finally {
    clearTimeout(timer)
  }
}

/** JSON bodies of at least this many characters are sent as a Blob. */
export const LARGE_BODY_CHARS = 65_536

// A request's JSON text as the fetch body. A long text (a message of a
// megabyte) goes as a Blob: the browser takes a string body apart on the
// page's thread inside fetch() itself, a Blob it reads on its own.
function jsonBody(value: unknown): BodyInit {
  const json = JSON.stringify(value)
  return json.length >= LARGE_BODY_CHARS ? new Blob([json], { type: 'application/json' }) : json
}

function tokenOf(options: TokenOptions | undefined): { explicitToken: boolean; token: string } {
  const explicitToken = options !== undefined && options !== null && options.token !== undefined
  const token = explicitToken ? options.token : getToken()
  return { explicitToken, token: token ? String(token) : '' }
}

/** Resolves with the envelope's data or rejects (ApiError, time-out, invalid JSON, network). */
export function apiRequest<T = unknown>(path: RequestPath, options: RequestOptions = {}): Promise<T> {
  if (path instanceof InvalidPath) return Promise.reject(path.error)
  const method = String(options.method || 'GET').toUpperCase()
  const { explicitToken, token } = tokenOf(options)
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  return send<T>(path, {
    method,
    headers,
    body: options.body === undefined || options.body === null ? undefined : jsonBody(options.body),
    query: method === 'GET' ? buildQuery(options.params) : '',
    timeout: options.timeout ?? Timings.apiTimeoutMs,
    explicitToken,
    fallback: '请求失败',
    timeoutLog: '请求超时',
    timeoutText: '请求超时，请重试',
    keepalive: Boolean(options.keepalive),
  })
}

export function apiGet<T = unknown>(path: RequestPath, params?: QueryParams, options?: TokenOptions): Promise<T> {
  return apiRequest<T>(path, { method: 'GET', params, token: options?.token })
}

/** A POST always carries a JSON body, at least "{}". */
export function apiPost<T = unknown>(path: RequestPath, body?: unknown, options?: TokenOptions): Promise<T> {
  const payload = body === undefined || body === null ? {} : body
  return apiRequest<T>(path, { method: 'POST', body: payload, token: options?.token })
}

/** A multipart POST with one part "file"; the browser sets the content type. */
export function apiUpload<T = unknown>(path: RequestPath, file: Blob, options?: TokenOptions): Promise<T> {
  if (path instanceof InvalidPath) return Promise.reject(path.error)
  const { explicitToken, token } = tokenOf(options)
  const headers: Record<string, string> = {}
  if (token) headers.Authorization = `Bearer ${token}`
  const form = new FormData()
  form.append('file', file)
  return send<T>(path, {
    method: 'POST',
    headers,
    body: form,
    timeout: Timings.uploadTimeoutMs,
    explicitToken,
    fallback: '上传失败',
    timeoutLog: '上传超时',
    timeoutText: '上传超时，请重试',
  })
}
