// ApiClient: every request of the page to the service goes through here.
// It adds the bearer token, enforces the time-out, unwraps the envelope
// {code, message, data}, logs each request and signs the user out when the
// service answers "unauthorized" to a request made with the stored token.
import { PageLogger } from '@/host/logger'
import { Timings } from '@/timings'
import { apiBase } from '@/api/config'
import { clearToken, getToken } from '@/api/token-store'

export class ApiError extends Error {
  constructor(message, code, data) {
    super(message)
    this.name = 'ApiError'
    this.code = code
    this.data = data
  }
}

/**
 * One id as one path segment. Ids that a URL parser would treat as "." or
 * ".." (or that are empty) cannot be a segment of their own and are refused.
 */
export function pathSegment(id) {
  const text = id === undefined || id === null ? '' : String(id)
  const encoded = encodeURIComponent(text)
  if (!text || /^(\.|%2e){1,2}$/i.test(encoded)) throw new Error('无效的 ID')
  return encoded
}

/** Tagged template: every interpolated value becomes one encoded segment. */
export function apiPath(strings, ...ids) {
  let out = strings[0]
  ids.forEach((id, i) => {
    out += pathSegment(id) + strings[i + 1]
  })
  return out
}

export function buildQuery(params) {
  if (!params || typeof params !== 'object') return ''
  const pairs = []
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue
    pairs.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
  }
  return pairs.length ? `?${pairs.join('&')}` : ''
}

function requestUrl(path) {
  const p = String(path || '')
  return apiBase() + (p.startsWith('/') ? p : `/${p}`)
}

function logOutcome({ method, path, status, ms, ok, code, message }) {
  if (status === 401 || status === 403 || code === 'unauthorized') {
    PageLogger.error('http', 'unauthorized', { method, path, status })
  }
  if (!ok) PageLogger.warn('http', 'fail', { method, path, status, ms, code, message })
  else if (ms > Timings.slowRequestMs) PageLogger.warn('http', 'request', { method, path, status, ms })
  else PageLogger.debug('http', 'request', { method, path, status, ms })
}

function onSignInRoute() {
  try {
    const p = window.location.pathname || ''
    return p === '/login' || p.startsWith('/s/')
  } catch {
    return false
  }
}

// The service no longer accepts the stored token: sign out and reload at sign-in.
function signOutUnauthorized(data) {
  try {
    if (data && data.reason === 'session_kicked') window.sessionStorage.setItem('bv_kicked', '1')
  } catch {
    // storage failures are ignored
  }
  clearToken()
  if (!onSignInRoute()) {
    try {
      window.location.replace('/login')
    } catch {
      // no location to change
    }
  }
}

// Shared steps of JSON requests and uploads.
async function send(path, { method, headers, body, query = '', timeout, explicitToken, fallback, timeoutLog, timeoutText, keepalive }) {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), timeout)
  const started = Date.now()
  const elapsed = () => Date.now() - started
  let logged = false
  try {
    const init = { method, headers, mode: 'cors', credentials: 'omit', signal: controller.signal }
    if (body !== undefined && body !== null) init.body = body
    if (keepalive) init.keepalive = true
    const response = await fetch(requestUrl(path) + query, init)
    const status = response.status
    let envelope
    try {
      envelope = await response.json()
    } catch (e) {
      if (controller.signal.aborted) throw e
      logged = true
      logOutcome({ method, path, status, ms: elapsed(), ok: false, code: 'bad_json', message: `HTTP ${status}` })
      throw new Error(`响应不是合法 JSON（HTTP ${status}）`, { cause: e })
    }
    const code = envelope && typeof envelope === 'object' ? envelope.code : undefined
    if (code === 'success') {
      logged = true
      logOutcome({ method, path, status, ms: elapsed(), ok: true })
      return envelope.data
    }
    const message = (envelope && typeof envelope.message === 'string' && envelope.message) || fallback
    const data = envelope && typeof envelope === 'object' ? envelope.data : undefined
    const err = new ApiError(message, code ? String(code) : 'fail', data)
    logged = true
    logOutcome({ method, path, status, ms: elapsed(), ok: false, code: err.code, message })
    if (err.code === 'unauthorized' && !explicitToken) signOutUnauthorized(data)
    throw err
  } catch (e) {
    if (controller.signal.aborted && !(e instanceof ApiError) && !logged) {
      logOutcome({ method, path, status: 0, ms: elapsed(), ok: false, code: 'timeout', message: timeoutLog })
      throw new Error(timeoutText, { cause: e })
    }
    if (!logged) {
      logOutcome({ method, path, status: 0, ms: elapsed(), ok: false, code: 'network', message: String(e && e.message ? e.message : e) })
    }
    throw e
  } finally {
    clearTimeout(timer)
  }
}

function tokenOf(options) {
  const explicitToken = Object.prototype.hasOwnProperty.call(options, 'token')
  return { explicitToken, token: explicitToken ? options.token : getToken() }
}

/**
 * options: method ("GET"), params (GET query), body (JSON), token (present:
 * used as given and no sign-out on "unauthorized"), timeout (ms), keepalive
 * (the request outlives a reload of the page).
 */
export function apiRequest(path, options = {}) {
  const method = String(options.method || 'GET').toUpperCase()
  const { explicitToken, token } = tokenOf(options)
  const headers = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  return send(path, {
    method,
    headers,
    body: options.body === undefined || options.body === null ? undefined : JSON.stringify(options.body),
    query: method === 'GET' ? buildQuery(options.params) : '',
    timeout: options.timeout ?? Timings.apiTimeoutMs,
    explicitToken,
    fallback: '请求失败',
    timeoutLog: '请求超时',
    timeoutText: '请求超时，请重试',
    keepalive: Boolean(options.keepalive),
  })
}

// The token argument counts as given whenever the caller passes it (null included).
function withToken(options, args, index) {
  if (args.length > index) options.token = args[index]
  return options
}

export function apiGet(path, params, ...rest) {
  return apiRequest(path, withToken({ method: 'GET', params }, rest, 0))
}

export function apiPost(path, body, ...rest) {
  const payload = body === undefined || body === null ? {} : body
  return apiRequest(path, withToken({ method: 'POST', body: payload }, rest, 0))
}

export function apiUpload(path, file, ...rest) {
  const { explicitToken, token } = tokenOf(withToken({}, rest, 0))
  const headers = {}
  if (token) headers.Authorization = `Bearer ${token}`
  const form = new FormData()
  form.append('file', file)
  return send(path, {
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
