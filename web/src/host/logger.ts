// PageLogger: levelled, masked log lines to the browser console, forwarded in
// batches to the host's diagnostic log (`log_append`) inside the desktop shell.
import { isDesktopShell, tryCommand } from '@/host/bridge'
import { readStoredLogLevel } from '@/lib/plain-storage'
import { Timings } from '@/timings'

export type LogLevel = 'debug' | 'info' | 'warn' | 'error'
export type LogFields = Record<string, unknown>

export const LEVEL_RANKS: Readonly<Record<LogLevel, number>> = Object.freeze({ debug: 10, info: 20, warn: 30, error: 40 })
const SECRET_KEY_PARTS = ['token', 'authorization', 'cookie', 'sign=']

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v)
}

/** A copy in which every secret-looking key has the value "***"; arrays are copied as they are. */
export function maskFields<T>(fields: T): T {
  if (!isPlainObject(fields)) return fields
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(fields)) {
    const low = key.toLowerCase()
    if (SECRET_KEY_PARTS.some((p) => low.includes(p))) out[key] = '***'
    else if (isPlainObject(value)) out[key] = maskFields(value)
    else out[key] = value
  }
  return out as T
}

function defaultThreshold(): LogLevel {
  const v = readStoredLogLevel()
  return Object.prototype.hasOwnProperty.call(LEVEL_RANKS, v) ? (v as LogLevel) : 'info'
}

/**
 * Builds a logger. Invariants: at most one flush runs at a time, lines are
 * sent in queue order one call at a time, and at most one timer is armed.
 */
/** A line as log_append takes it. */
export interface LogLine {
  level: LogLevel
  module: string
  message: string
  fields: LogFields | null
}

interface QueuedLine {
  level: LogLevel
  module: string
  message: string
  fields: LogFields | null | undefined
  ts: number
}

type ConsoleLike = Pick<Console, LogLevel | 'log'>

export interface PageLoggerOptions {
  inShell?: () => boolean
  send?: (line: LogLine) => Promise<unknown>
  threshold?: () => string
  out?: ConsoleLike | null
  now?: () => number
  flushMs?: number
  flushLines?: number
}

export interface Logger {
  debug(module: string, message: string, fields?: LogFields): void
  info(module: string, message: string, fields?: LogFields): void
  warn(module: string, message: string, fields?: LogFields): void
  error(module: string, message: string, fields?: LogFields): void
}

export interface PageLoggerInstance extends Logger {
  flush(): Promise<void>
  /** Lines waiting to be sent (for diagnostics and tests). */
  pending(): number
}

export function createPageLogger({
  inShell = isDesktopShell,
  send = (line) => tryCommand('log_append', line),
  threshold = defaultThreshold,
  out = typeof console !== 'undefined' ? console : null,
  now = () => Date.now(),
  flushMs = Timings.logFlushMs,
  flushLines = Timings.logFlushLines,
}: PageLoggerOptions = {}): PageLoggerInstance {
  let queue: QueuedLine[] = []
  let timer: ReturnType<typeof setTimeout> | null = null
  let running = false

  function arm(): void {
    if (timer !== null) return
    timer = setTimeout(() => {
      timer = null
      flush()
    }, flushMs)
  }

  async function flush(): Promise<void> {
    if (running) return
    if (!inShell()) {
      queue = []
      return
    }
    if (queue.length === 0) return
    running = true
    const batch = queue
    queue = []
    for (const line of batch) {
      try {
        await send({ level: line.level, module: line.module, message: line.message, fields: line.fields ?? null })
      } catch {
        // a failed line is lost, nothing else
      }
    }
    running = false
    if (queue.length > 0) arm()
  }

  function write(level: LogLevel, module: string, message: string, fields?: LogFields): void {
    let th: string
    try {
      th = threshold()
    } catch {
      th = 'info'
    }
    if (LEVEL_RANKS[level] < (LEVEL_RANKS[th as LogLevel] ?? LEVEL_RANKS.info)) return
    const masked = fields === undefined || fields === null ? fields : maskFields(fields)
    try {
      const fn = out && (out[level] || out.log)
      if (fn) fn.call(out, `[${module}] ${message}`, masked ?? '')
    } catch {
      // console failures are ignored
    }
    if (!inShell()) return
    queue.push({ level, module, message, fields: masked, ts: now() })
    if (queue.length >= flushLines) flush()
    else arm()
  }

  return {
    debug: (module, message, fields) => write('debug', module, message, fields),
    info: (module, message, fields) => write('info', module, message, fields),
    warn: (module, message, fields) => write('warn', module, message, fields),
    error: (module, message, fields) => write('error', module, message, fields),
    flush,
    pending: () => queue.length,
  }
}

export const PageLogger = createPageLogger()
