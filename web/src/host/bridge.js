// HostBridge: the only module that touches the desktop shell's page globals
// (window.__BRIVANE__ and window.__BRIVANE_IPC__, see docs/page-interface.md).
// Outside the shell every wrapper answers with a neutral value, so each view
// also runs in a plain browser.

const COMMAND_NAMES = Object.freeze({
  'auth.setToken': 'token_set',
  'auth.clearToken': 'token_clear',
  'conn.status': 'stream_status',
  'msg.search': 'search_messages',
  'room.ingest': 'room_messages_ingest',
  'attach.download': 'download_start',
  'attach.cancel': 'download_cancel',
  'attach.list': 'download_list',
  'ui.activeThread': 'active_thread_set',
  'ui.activate': 'app_activate',
  'sys.updateCheck': 'update_check',
  'sys.updateInstall': 'update_install',
  'sys.storageUsage': 'storage_usage',
  'sys.storageClear': 'storage_clear',
  'share.streamStart': 'share_stream_start',
  'share.streamStop': 'share_stream_stop',
})

export const CommandErrorCode = Object.freeze({
  AUTH_EXPIRED: 'AUTH_EXPIRED',
  FORBIDDEN: 'FORBIDDEN',
  NOT_FOUND: 'NOT_FOUND',
  CONFLICT: 'CONFLICT',
  RATE_LIMIT: 'RATE_LIMIT',
  TIMEOUT: 'TIMEOUT',
  SERVER: 'SERVER',
  NETWORK: 'NETWORK',
  PROTOCOL: 'PROTOCOL',
})

const PROTOCOL_ERROR = Object.freeze({
  code: CommandErrorCode.PROTOCOL,
  message: '当前环境不支持守护进程 IPC',
  retryable: false,
})

/** Logical name → host command name; unknown names pass through. */
export function resolveCommandName(name) {
  return Object.prototype.hasOwnProperty.call(COMMAND_NAMES, name) ? COMMAND_NAMES[name] : name
}

/** True inside the desktop shell. Evaluated on every call, never cached. */
export function isDesktopShell() {
  if (typeof window === 'undefined' || !window) return false
  return Boolean(window.__BRIVANE__ || window.__BRIVANE_IPC__)
}

// The shell's page interface; throws when only the raw channel is present.
function host() {
  const h = typeof window !== 'undefined' ? window.__BRIVANE__ : undefined
  if (!h) throw new Error('page interface unavailable')
  return h
}

function failureText(failure) {
  if (failure instanceof Error) return failure.message || '未知错误'
  if (failure === undefined || failure === null || failure === '') return '未知错误'
  const text = String(failure)
  return text || '未知错误'
}

/**
 * Classifies a failure into a command error record. The order of the tests
 * is part of the contract: "auth" anywhere wins over everything else.
 */
export function classifyCommandError(failure) {
  const text = failureText(failure)
  const low = text.toLowerCase()
  const has = (...words) => words.some((w) => low.includes(w))
  const rec = (code, message, retryable) => ({ code, message, retryable })
  if (has('unauthorized', '401', 'auth')) return rec('AUTH_EXPIRED', '登录已过期，请重新登录', false)
  if (has('403', 'forbidden')) return rec('FORBIDDEN', '没有权限执行该操作', false)
  if (has('404', 'not found')) return rec('NOT_FOUND', '目标不存在', false)
  if (has('409', 'conflict')) return rec('CONFLICT', text || '操作冲突', false)
  if (has('429', 'rate')) return rec('RATE_LIMIT', '操作过于频繁，请稍候', true)
  if (has('timeout', 'timed out')) return rec('TIMEOUT', '请求超时，请稍后重试', true)
  if (/5\d\d/.test(text)) return rec('SERVER', '服务暂时不可用', true)
  if (has('network', 'fetch', 'connect')) return rec('NETWORK', '网络异常，请稍后重试', true)
  return rec('SERVER', text, true)
}

/** Never rejects: {ok, data, err} with exactly one of data and err meaningful. */
export async function tryCommand(name, args) {
  if (!isDesktopShell()) return { ok: false, data: null, err: { ...PROTOCOL_ERROR } }
  try {
    const data = await host().invoke(resolveCommandName(name), args)
    return { ok: true, data: data === undefined ? null : data, err: null }
  } catch (e) {
    return { ok: false, data: null, err: classifyCommandError(e) }
  }
}

/** Resolves with the result or rejects with an Error carrying code and retryable. */
export async function callCommand(name, args) {
  const r = await tryCommand(name, args)
  if (r.ok) return r.data
  const err = new Error(r.err.message)
  err.code = r.err.code
  err.retryable = r.err.retryable
  throw err
}

const noop = () => {}

/** Registers a host event listener; resolves with its removal function. */
export async function listenEvent(eventName, handler) {
  if (!isDesktopShell()) return noop
  try {
    const unlisten = await host().listen(eventName, (event) => {
      try {
        handler(event ? event.payload : undefined)
      } catch {
        // one bad handler never breaks the event loop
      }
    })
    return typeof unlisten === 'function' ? unlisten : noop
  } catch {
    return noop
  }
}

const HOST_EVENTS = [
  ['onFrame', 'frame'],
  ['onStreamState', 'stream_state'],
  ['onNavigate', 'navigate'],
  ['onDlProgress', 'dl_progress'],
  ['onDlDone', 'dl_done'],
  ['onUpdateState', 'update_state'],
]

/** Registers the given handlers one after the other; one removal function for all. */
export async function listenHostEvents(handlers = {}) {
  if (!isDesktopShell()) return noop
  const removers = []
  try {
    for (const [key, event] of HOST_EVENTS) {
      if (typeof handlers[key] === 'function') removers.push(await listenEvent(event, handlers[key]))
    }
  } catch {
    return noop
  }
  return () => {
    for (const remove of removers) {
      try {
        remove()
      } catch {
        // removal failures are dropped
      }
    }
  }
}

// Runs a command for a wrapper: the neutral value outside the shell or on failure.
async function wrapped(neutral, name, args, map = (v) => v) {
  if (!isDesktopShell()) return neutral
  try {
    return map(await callCommand(name, args))
  } catch {
    return neutral
  }
}

const trimmed = (v) => (v === undefined || v === null ? '' : String(v).trim())

export async function setHostToken(token) {
  const t = trimmed(token)
  if (!t) return
  await wrapped(undefined, 'auth.setToken', { token: t })
}

export async function clearHostToken() {
  await wrapped(undefined, 'auth.clearToken')
}

export function getStreamStatus() {
  return wrapped({ state: 'idle' }, 'conn.status', undefined, (v) => v || { state: 'idle' })
}

export async function setActiveThread(threadId) {
  const id = threadId === undefined || threadId === null || threadId === '' ? null : String(threadId)
  await wrapped(undefined, 'ui.activeThread', { threadId: id })
}

export function startDownload(url, name, size, maxBytes) {
  const args = {
    url,
    name: name === undefined || name === null ? null : name,
    size: size === undefined || size === null ? null : size,
    maxBytes: maxBytes === undefined || maxBytes === null ? null : Math.floor(Number(maxBytes)),
  }
  return wrapped('', 'attach.download', args, (v) => (v === undefined || v === null ? '' : String(v)))
}

export function listDownloads() {
  return wrapped([], 'attach.list', undefined, (v) => (Array.isArray(v) ? v : []))
}

const ZERO_USAGE = Object.freeze({ db_bytes: 0, files_bytes: 0, files_limit: 0, logs_bytes: 0, files_dir: '' })

export function getStorageUsage() {
  return wrapped({ ...ZERO_USAGE }, 'sys.storageUsage', undefined, (v) => v || { ...ZERO_USAGE })
}

export function clearStorage(scope) {
  return wrapped(false, 'sys.storageClear', { scope }, () => true)
}

export function requestUpdateCheck(manual = true) {
  return wrapped(false, 'sys.updateCheck', { manual }, () => true)
}

export function requestUpdateInstall(restart = false) {
  return wrapped(false, 'sys.updateInstall', { restart }, () => true)
}

export function getBootStatus() {
  return wrapped(null, 'boot_status', {}, (v) => (v === undefined ? null : v))
}

export async function ingestConvMessages(messages) {
  if (!Array.isArray(messages) || messages.length === 0) return 0
  return wrapped(0, 'conv_messages_ingest', { messages }, (v) => Number(v) || 0)
}

export async function recentConvMessages(conversationId, limit = 30) {
  const id = trimmed(conversationId)
  if (!id) return null
  return wrapped(null, 'conv_messages_recent', { conversationId: id, limit })
}

export async function convMessagesBefore(conversationId, beforeSeq, limit = 20) {
  const id = trimmed(conversationId)
  if (!id || !(Number(beforeSeq) > 0)) return null
  return wrapped(null, 'conv_messages_before', { conversationId: id, beforeSeq, limit })
}

export async function recentRoomMessages(roomId, limit = 30) {
  const id = trimmed(roomId)
  if (!id) return null
  return wrapped(null, 'room_messages_recent', { roomId: id, limit })
}

export async function roomMessagesBefore(roomId, beforeSeq, limit = 20) {
  const id = trimmed(roomId)
  if (!id || !(Number(beforeSeq) > 0)) return null
  return wrapped(null, 'room_messages_before', { roomId: id, beforeSeq, limit })
}

export async function loadMessagesBefore(accountId, conversationId, beforeSeq, limit = 30) {
  if (!accountId || !conversationId) return null
  return wrapped(null, 'messages_before', { accountId, conversationId, beforeSeq, limit })
}

export async function isCloudExpired(accountId, conversationId) {
  if (!accountId || !conversationId) return false
  return wrapped(false, 'conversation_cloud_expired', { accountId, conversationId }, (v) => Boolean(v))
}

export async function startThinking(threadId, agentName) {
  const id = trimmed(threadId)
  if (!id) return
  await wrapped(undefined, 'fake_thinking_start', { threadId: id, agentName })
}

export async function stopThinking(threadId) {
  const id = trimmed(threadId)
  if (!id) return
  await wrapped(undefined, 'fake_thinking_stop', { threadId: id })
}

// ---- Shell operations (window, app, autostart, file URLs) ----

export async function getAppVersion() {
  if (!isDesktopShell()) return ''
  try {
    const v = await host().app.getVersion()
    return v === undefined || v === null ? '' : String(v)
  } catch {
    return ''
  }
}

export function toFileUrl(path) {
  if (!path || !isDesktopShell()) return path
  try {
    return host().convertFileSrc(path)
  } catch {
    return path
  }
}

export async function clearAttention() {
  if (!isDesktopShell()) return
  try {
    await host().window.requestUserAttention(null)
  } catch {
    // dropped
  }
}

export async function isAutostartAvailable() {
  if (!isDesktopShell()) return false
  try {
    await host().autostart.isEnabled()
    return true
  } catch {
    return false
  }
}

export async function isAutostartEnabled() {
  if (!isDesktopShell()) return false
  try {
    return Boolean(await host().autostart.isEnabled())
  } catch {
    return false
  }
}

/** A failure reaches the caller. */
export async function setAutostart(on) {
  if (!isDesktopShell()) return
  const a = host().autostart
  await (on ? a.enable() : a.disable())
}

/** Window operations of the title bar; they reject on failure. */
export const windowOps = {
  minimize: () => host().window.minimize(),
  toggleMaximize: () => host().window.toggleMaximize(),
  close: () => host().window.close(),
  isMaximized: async () => Boolean(await host().window.isMaximized()),
  setBackgroundColor: (color) => host().window.setBackgroundColor(color),
}

/** The shell's clipboard write; rejects outside the shell or on failure. */
export async function hostWriteText(text) {
  await host().clipboard.writeText(text)
}

/** Opens an address with the system's opener (outside the shell: a new browsing context). Failures are dropped. */
export async function openExternalUrl(url) {
  if (!isDesktopShell()) {
    try {
      window.open(url, '_blank', 'noopener,noreferrer')
    } catch {
      // no window to open
    }
    return
  }
  try {
    await host().opener.openUrl(url)
  } catch {
    // dropped
  }
}
