// Rules every chat surface sends by: client ids, the resend schedule, and how
// a failed send is judged. Pure functions; no state, no timers.
//
// A failed send is one of:
// - "unauthorized": the sign-out already took it;
// - "offline": the service says the agent's runtime is not connected (agent
//   conversations take the message as accepted);
// - "refused": the service answered with a failure that sending again cannot
//   change: an ApiError (the envelope's code) whose HTTP status is a 4xx
//   other than 408 and 429 (the over-long text). It fails at once and shows
//   the service's text. The service's other failure answers (5xx, 408, 429,
//   or a failure envelope under another status) are retried;
// - "retry" / "final": a transport failure, judged by the status named in its
//   text ("HTTP 503"): 408 and 429 and anything without a 4xx are retried.

/** Delays of the automatic resends (before the random factor); six resends, seven sends in all. */
export const RESEND_DELAYS_MS = [1000, 3000, 8000, 20_000, 40_000, 60_000] as const

/** Attachments one composer holds at most. */
export const MAX_ATTACHMENTS = 5

/**
 * The wait before resend `attempt` (0-based) on the schedule `delays`, times
 * 0.7 + 0.6·random; null once the schedule is spent.
 */
export function resendDelayMs(attempt: number, random: () => number = Math.random, delays: readonly number[] = RESEND_DELAYS_MS): number | null {
  if (!Number.isInteger(attempt) || attempt < 0) return null
  const base = delays[attempt]
  if (base === undefined) return null
  return base * (0.7 + 0.6 * random())
}

/** Whether an answer's HTTP status is a refusal: a 4xx other than 408 (time-out) and 429 (too many requests). */
export function isRefusalStatus(status: number): boolean {
  return status >= 400 && status <= 499 && status !== 408 && status !== 429
}

/**
 * Whether a transport failure is worth another attempt, by the text alone: a
 * status in it ("HTTP 503") decides (408 and 429 yes, other 4xx no); without
 * one (a time-out, a network failure) it is retried.
 */
export function isRetryableSendError(message: unknown): boolean {
  const m = /HTTP\s+(\d{3})/i.exec(String(message ?? ''))
  if (!m) return true
  return !isRefusalStatus(Number(m[1]))
}

/** The service's answer that the agent's runtime is not connected. */
export function isAgentOfflineError(message: unknown): boolean {
  const s = String(message ?? '')
  return s.includes('连接未就绪') || s.includes('未绑定网关') || s.includes('离线')
}

/** A rejection that carries the service's own answer (an ApiError with its code), as opposed to a failure to reach it. */
export function isServiceAnswer(e: unknown): boolean {
  return codeOf(e) !== ''
}

/** The service's code of a failure; empty for a failure to reach it. */
export function codeOf(e: unknown): string {
  if (!e || typeof e !== 'object' || !('code' in e)) return ''
  const code = e.code
  return typeof code === 'string' ? code : ''
}

function statusOf(e: unknown): number {
  if (!e || typeof e !== 'object' || !('status' in e)) return 0
  const status = Number(e.status)
  return Number.isInteger(status) ? status : 0
}

/** The text of a failure: its message, else the fallback. */
export function failureMessage(e: unknown, fallback = ''): string {
  if (e && typeof e === 'object' && 'message' in e) {
    const m = e.message
    if (m !== undefined && m !== null && String(m) !== '') return String(m)
  }
  if (typeof e === 'string' && e) return e
  return fallback
}

export type SendFailure = 'unauthorized' | 'offline' | 'refused' | 'retry' | 'final'

export interface JudgeOptions {
  /** Agent conversations take the offline answers as accepted; rooms and the shared page do not. */
  offlineAccepted?: boolean
}

/** How a failed send goes on (see the header). */
export function judgeSendFailure(e: unknown, opts: JudgeOptions = {}): SendFailure {
  const code = codeOf(e)
  const message = failureMessage(e)
  if (code === 'unauthorized') return 'unauthorized'
  if (opts.offlineAccepted && isAgentOfflineError(message)) return 'offline'
  if (code) return isRefusalStatus(statusOf(e)) ? 'refused' : 'retry'
  return isRetryableSendError(message) ? 'retry' : 'final'
}

/** `n` random hexadecimal digits. */
export function randomHex(n: number, random: () => number = Math.random): string {
  let out = ''
  while (out.length < n) out += Math.floor(random() * 16).toString(16)
  return out
}

/**
 * The shared-agent page's message id: "m-" and the time in ms. Its sends are
 * serialised, so two of them never share a millisecond.
 */
export function timeClientId(now: () => number = Date.now): string {
  return `m-${now()}`
}

/** A client message id: a random UUID, else "m-", the time in ms, "-" and random hex digits. */
export function newClientId(now: () => number = Date.now, random: () => number = Math.random): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  } catch {
    // fall through to the time-based id
  }
  return `m-${now()}-${randomHex(8, random)}`
}
