// HostBridge: the only module that touches the desktop shell's page globals
// (window.__BRIVANE__ and window.__BRIVANE_IPC__, see docs/page-interface.md).
// Outside the shell every wrapper answers with a neutral value, so each view
// also runs in a plain browser.
import type { HostEventHandlers, HostEventMap, HostEventName } from '@/types/events'
import type {
  BootStatus,
  CommandArgs,
  CommandError,
  CommandErrorCodeName,
  CommandFailure,
  CommandName,
  CommandResult,
  CommandResultOf,
  ConvMsgDto,
  DlTask,
  MessageRow,
  MessagesPage,
  StorageScope,
  StorageUsage,
  StreamStatus,
} from '@/types/host'

/** The shell's page interface (docs/page-interface.md). */
export interface ShellInterface {
  invoke(name: string, args?: unknown): Promise<unknown>
  listen(event: string, handler: (event: { event?: string; id?: number; payload?: unknown }) => void): Promise<unknown>
  convertFileSrc(path: string): string
  window: {
    minimize(): Promise<unknown>
    toggleMaximize(): Promise<unknown>
    close(): Promise<unknown>
    isMaximized(): Promise<unknown>
    requestUserAttention(kind: unknown): Promise<unknown>
    setBackgroundColor(color: unknown): Promise<unknown>
    setTheme(theme: 'dark' | 'light'): Promise<unknown>
  }
  app: { getVersion(): Promise<unknown> }
  autostart: { enable(): Promise<unknown>; disable(): Promise<unknown>; isEnabled(): Promise<unknown> }
  clipboard: { writeText(text: string): Promise<unknown> }
  opener: {
    openUrl(url: string): Promise<unknown>
    openPath(path: string): Promise<unknown>
    revealItemInDir(path: string): Promise<unknown>
  }
}

declare global {
  interface Window {
    __BRIVANE__?: ShellInterface
    __BRIVANE_IPC__?: unknown
  }
}

const COMMAND_NAMES: Readonly<Record<string, string>> = Object.freeze({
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
} satisfies Record<CommandErrorCodeName, CommandErrorCodeName>)

const PROTOCOL_ERROR: Readonly<CommandError> = Object.freeze({
  code: 'PROTOCOL',
  message: '当前环境不支持守护进程 IPC',
  retryable: false,
})

/** Logical name → host command name; unknown names pass through. */
export function resolveCommandName(name: string): string {
  return Object.prototype.hasOwnProperty.call(COMMAND_NAMES, name) ? COMMAND_NAMES[name] : name
}

/** True inside the desktop shell. Evaluated on every call, never cached. */
export function isDesktopShell(): boolean {
  if (typeof window === 'undefined' || !window) return false
  return Boolean(window.__BRIVANE__ || window.__BRIVANE_IPC__)
}

// The shell's page interface; throws when only the raw channel is present.
function host(): ShellInterface {
  const h = typeof window !== 'undefined' ? window.__BRIVANE__ : undefined
  if (!h) throw new Error('page interface unavailable')
  return h
}

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message || '未知错误'
  if (failure === undefined || failure === null || failure === '') return '未知错误'
  const text = String(failure)
  return text || '未知错误'
}

/**
 * Classifies a failure into a command error record. The order of the tests
 * is part of the contract: "auth" anywhere wins over everything else.
 */
export function classifyCommandError(failure: unknown): CommandError {
  const text = failureText(failure)
  const low = text.toLowerCase()
  const has = (...words: string[]) => words.some((w) => low.includes(w))
  const rec = (code: CommandErrorCodeName, message: string, retryable: boolean): CommandError => ({ code, message, retryable })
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
export async function tryCommand<N extends CommandName>(name: N, args?: CommandArgs<N>): Promise<CommandResult<CommandResultOf<N>>> {
  if (!isDesktopShell()) return { ok: false, data: null, err: { ...PROTOCOL_ERROR } }
  try {
    const data = await host().invoke(resolveCommandName(name), args)
    return { ok: true, data: data === undefined ? null : (data as CommandResultOf<N>), err: null }
  } catch (e) {
    return { ok: false, data: null, err: classifyCommandError(e) }
  }
}

/** Resolves with the result or rejects with an Error carrying code and retryable. */
export async function callCommand<N extends CommandName>(name: N, args?: CommandArgs<N>): Promise<CommandResultOf<N> | null> {
  const r = await tryCommand(name, args)
  if (r.ok) return r.data
  const err = new Error(r.err.message) as CommandFailure
  err.code = r.err.code
  err.retryable = r.err.retryable
  throw err
}

const noop = () => {}

/** Registers a host event listener; resolves with its removal function. */
export async function listenEvent<E extends HostEventName>(
  eventName: E,
  handler: (payload: HostEventMap[E]) => void,
): Promise<() => void> {
  if (!isDesktopShell()) return noop
  try {
    const unlisten = await host().listen(eventName, (event) => {
      try {
        handler((event ? event.payload : undefined) as HostEventMap[E])
      } catch {
        // one bad handler never breaks the event loop
      }
    })
    return typeof unlisten === 'function' ? (unlisten as () => void) : noop
  } catch {
    return noop
  }
}

const HOST_EVENTS: ReadonlyArray<[keyof HostEventHandlers, HostEventName]> = [
  ['onFrame', 'frame'],
  ['onStreamState', 'stream_state'],
  ['onNavigate', 'navigate'],
  ['onDlProgress', 'dl_progress'],
  ['onDlDone', 'dl_done'],
  ['onUpdateState', 'update_state'],
]

/**
 * Registers the given handlers; one removal function for all. Every handler
 * listens from the call on (not from the promise), so a host read made right
 * after the call misses no event that follows it.
 */
export async function listenHostEvents(handlers: HostEventHandlers = {}): Promise<() => void> {
  if (!isDesktopShell()) return noop
  let removers: Array<() => void>
  try {
    const pending: Array<Promise<() => void>> = []
    for (const [key, event] of HOST_EVENTS) {
      const handler = handlers[key] as ((payload: HostEventMap[HostEventName]) => void) | undefined
      if (typeof handler === 'function') pending.push(listenEvent(event, handler))
    }
    removers = await Promise.all(pending)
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
async function wrapped<N extends CommandName, R>(
  neutral: R,
  name: N,
  args: CommandArgs<N>,
  map: (v: CommandResultOf<N> | null) => R,
): Promise<R> {
  if (!isDesktopShell()) return neutral
  try {
    return map(await callCommand(name, args))
  } catch {
    return neutral
  }
}

const trimmed = (v: unknown): string => (v === undefined || v === null ? '' : String(v).trim())
const nothing = (): void => {}

export async function setHostToken(token: string | null | undefined): Promise<void> {
  const t = trimmed(token)
  if (!t) return
  await wrapped(undefined, 'auth.setToken', { token: t }, nothing)
}

export async function clearHostToken(): Promise<void> {
  await wrapped(undefined, 'auth.clearToken', undefined, nothing)
}

export function getStreamStatus(): Promise<StreamStatus> {
  const idle = (): StreamStatus => ({ state: 'idle' })
  return wrapped(idle(), 'conn.status', undefined, (v) => v || idle())
}

export async function setActiveThread(threadId: string | number | null | undefined): Promise<void> {
  const id = threadId === undefined || threadId === null || threadId === '' ? null : String(threadId)
  await wrapped(undefined, 'ui.activeThread', { threadId: id }, nothing)
}

/** Resolves with the attachment id, or "" outside the shell or on failure. */
export function startDownload(url: string, name?: string | null, size?: number | null, maxBytes?: number | null): Promise<string> {
  const args = {
    url,
    name: name === undefined || name === null ? null : name,
    size: size === undefined || size === null ? null : size,
    maxBytes: maxBytes === undefined || maxBytes === null ? null : Math.floor(Number(maxBytes)),
  }
  return wrapped('', 'attach.download', args, (v) => (v === undefined || v === null ? '' : String(v)))
}

export function listDownloads(): Promise<DlTask[]> {
  return wrapped([] as DlTask[], 'attach.list', undefined, (v) => (Array.isArray(v) ? v : []))
}

const zeroUsage = (): StorageUsage => ({ db_bytes: 0, files_bytes: 0, files_limit: 0, logs_bytes: 0, files_dir: '' })

export function getStorageUsage(): Promise<StorageUsage> {
  return wrapped(zeroUsage(), 'sys.storageUsage', undefined, (v) => v || zeroUsage())
}

export function clearStorage(scope: StorageScope): Promise<boolean> {
  return wrapped(false, 'sys.storageClear', { scope }, () => true)
}

export function requestUpdateCheck(manual = true): Promise<boolean> {
  return wrapped(false, 'sys.updateCheck', { manual }, () => true)
}

export function requestUpdateInstall(restart = false): Promise<boolean> {
  return wrapped(false, 'sys.updateInstall', { restart }, () => true)
}

export function getBootStatus(): Promise<BootStatus | null> {
  return wrapped(null, 'boot_status', {}, (v) => (v === undefined ? null : v))
}

export async function ingestConvMessages(messages: ConvMsgDto[]): Promise<number> {
  if (!Array.isArray(messages) || messages.length === 0) return 0
  return wrapped(0, 'conv_messages_ingest', { messages }, (v) => Number(v) || 0)
}

export async function recentConvMessages(conversationId: string | null | undefined, limit = 30): Promise<MessageRow[] | null> {
  const id = trimmed(conversationId)
  if (!id) return null
  return wrapped(null, 'conv_messages_recent', { conversationId: id, limit }, (v) => v)
}

export async function convMessagesBefore(conversationId: string | null | undefined, beforeSeq: number, limit = 20): Promise<MessageRow[] | null> {
  const id = trimmed(conversationId)
  if (!id || !(Number(beforeSeq) > 0)) return null
  return wrapped(null, 'conv_messages_before', { conversationId: id, beforeSeq, limit }, (v) => v)
}

export async function recentRoomMessages(roomId: string | null | undefined, limit = 30): Promise<MessageRow[] | null> {
  const id = trimmed(roomId)
  if (!id) return null
  return wrapped(null, 'room_messages_recent', { roomId: id, limit }, (v) => v)
}

export async function roomMessagesBefore(roomId: string | null | undefined, beforeSeq: number, limit = 20): Promise<MessageRow[] | null> {
  const id = trimmed(roomId)
  if (!id || !(Number(beforeSeq) > 0)) return null
  return wrapped(null, 'room_messages_before', { roomId: id, beforeSeq, limit }, (v) => v)
}

export async function loadMessagesBefore(
  accountId: string,
  conversationId: string,
  beforeSeq: number,
  limit = 30,
): Promise<MessagesPage | null> {
  if (!accountId || !conversationId) return null
  return wrapped(null, 'messages_before', { accountId, conversationId, beforeSeq, limit }, (v) => v)
}

export async function isCloudExpired(accountId: string, conversationId: string): Promise<boolean> {
  if (!accountId || !conversationId) return false
  return wrapped(false, 'conversation_cloud_expired', { accountId, conversationId }, (v) => Boolean(v))
}

export async function startThinking(threadId: string | null | undefined, agentName?: string): Promise<void> {
  const id = trimmed(threadId)
  if (!id) return
  await wrapped(undefined, 'fake_thinking_start', { threadId: id, agentName }, nothing)
}

export async function stopThinking(threadId: string | null | undefined): Promise<void> {
  const id = trimmed(threadId)
  if (!id) return
  await wrapped(undefined, 'fake_thinking_stop', { threadId: id }, nothing)
}

// ---- Shell operations (window, app, autostart, file URLs) ----

export async function getAppVersion(): Promise<string> {
  if (!isDesktopShell()) return ''
  try {
    const v = await host().app.getVersion()
    return v === undefined || v === null ? '' : String(v)
  } catch {
    return ''
  }
}

/** The loadable URL of a local file; the path itself outside the shell or on failure. */
export function toFileUrl(path: string): string {
  if (!path || !isDesktopShell()) return path
  try {
    return host().convertFileSrc(path)
  } catch {
    return path
  }
}

export async function clearAttention(): Promise<void> {
  if (!isDesktopShell()) return
  try {
    await host().window.requestUserAttention(null)
  } catch {
    // dropped
  }
}

export async function isAutostartAvailable(): Promise<boolean> {
  if (!isDesktopShell()) return false
  try {
    await host().autostart.isEnabled()
    return true
  } catch {
    return false
  }
}

export async function isAutostartEnabled(): Promise<boolean> {
  if (!isDesktopShell()) return false
  try {
    return Boolean(await host().autostart.isEnabled())
  } catch {
    return false
  }
}

/** A failure reaches the caller. */
export async function setAutostart(on: boolean): Promise<void> {
  if (!isDesktopShell()) return
  const a = host().autostart
  await (on ? a.enable() : a.disable())
}

/** Window operations of the title bar; they reject on failure. */
export const windowOps = {
  minimize: (): Promise<unknown> => host().window.minimize(),
  toggleMaximize: (): Promise<unknown> => host().window.toggleMaximize(),
  close: (): Promise<unknown> => host().window.close(),
  isMaximized: async (): Promise<boolean> => Boolean(await host().window.isMaximized()),
  setBackgroundColor: (color: unknown): Promise<unknown> => host().window.setBackgroundColor(color),
  /** The page has drawn in this theme: the window stops painting its own background and starts in it next time. */
  setTheme: async (theme: 'dark' | 'light'): Promise<unknown> => host().window.setTheme(theme),
}

/** The shell's clipboard write; rejects outside the shell or on failure. */
export async function hostWriteText(text: string): Promise<void> {
  await host().clipboard.writeText(text)
}

/** The shell's opener; each rejects outside the shell or when the opener refuses. */
export const openerOps = {
  openUrl: (url: string): Promise<unknown> => host().opener.openUrl(url),
  openPath: (path: string): Promise<unknown> => host().opener.openPath(path),
  revealItemInDir: (path: string): Promise<unknown> => host().opener.revealItemInDir(path),
}
