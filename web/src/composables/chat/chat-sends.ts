// useChatSends: what becomes of a chat message once it is handed to the
// service, for every chat surface: one attempt, the judgement of a failure
// (send-rules), its effects on the surface's message, the automatic resends
// on the schedule and the user's manual resend of a failed message.
//
// Contract:
// - `send(id, payload, { auto })` makes one attempt. Taken: the resend entry
//   is forgotten and `accepted` runs with the answer. Failed:
//   - signed out (`handleUnauthorized` takes it): entry forgotten,
//     `signedOut`;
//   - "offline" (only with `offline` given: agent conversations take the
//     runtime's absence as accepted): entry forgotten, `offline`;
//   - otherwise `judged` runs; a retryable failure of an automatic attempt
//     on a surface with resends (`again` given) schedules the next step and
//     `pending` runs; a spent schedule ends in `failed` with no reason;
//   - anything else forgets the entry and ends in `failed`, with the
//     service's text as the reason when it refused the message.
// - `resendFailed(isFailed, id, payload)` is the manual resend: for a failed
//   message only, its scheduled resend is cancelled and `again` sends it once
//   under its own id, with no schedule.
// - A timer of the schedule, and `flush`, call `again(id, payload, true)`;
//   `again` makes the surface's own preparations and then calls `send`.
// - Without `again` the surface has no resends (the shared-agent page): every
//   failure but sign-out and "offline" ends in `failed` at once.
import { useResendQueue } from './resend-queue'
import { type SendFailure, failureMessage, judgeSendFailure } from './send-rules'

export interface ChatSendsOptions<P, R> {
  /** One send to the service: resolves with its answer, rejects with the failure. */
  attempt: (id: string, payload: P) => Promise<R>
  accepted: (id: string, payload: P, answer: R) => void
  /** The message failed for good; `reason` is the service's text of a refusal, else empty. */
  failed: (id: string, payload: P, reason: string, error: unknown) => void
  /** Answers whether the failure signed the user out (and took it). */
  handleUnauthorized: (error: unknown) => boolean
  signedOut?: (id: string, payload: P) => void
  /** Given on the surface that takes the runtime's "offline" answer as accepted. */
  offline?: (id: string, payload: P) => void
  /** Every other failure, once judged, before its effect. */
  judged?: (id: string, payload: P, kind: SendFailure, error: unknown) => void
  /** A resend is scheduled: the message keeps its pending look. */
  pending?: (id: string, payload: P) => void
  /** Sends a held message again under its id; absent on a surface without resends. */
  again?: (id: string, payload: P, auto: boolean) => unknown
  random?: () => number
}

export function useChatSends<P, R>(opts: ChatSendsOptions<P, R>) {
  const again = opts.again
  const queue = again
    ? useResendQueue<P>({
        send: (id, p) => again(id, p, true),
        onExhausted: (id, p) => opts.failed(id, p, '', null),
        random: opts.random,
      })
    : null

  const forget = (id: string): void => queue?.forget(id)

  function settle(e: unknown, id: string, p: P, auto: boolean): void {
    if (opts.handleUnauthorized(e)) {
      forget(id)
      opts.signedOut?.(id, p)
      return
    }
    const kind = judgeSendFailure(e, { offlineAccepted: Boolean(opts.offline) })
    if (kind === 'offline' && opts.offline) {
      forget(id)
      opts.offline(id, p)
      return
    }
    opts.judged?.(id, p, kind, e)
    if (kind === 'retry' && auto && queue) {
      if (queue.schedule(id, p)) opts.pending?.(id, p)
      return
    }
    forget(id)
    opts.failed(id, p, kind === 'refused' ? failureMessage(e) : '', e)
  }

  async function send(id: string, p: P, options: { auto?: boolean } = {}): Promise<void> {
    let answer: R
    try {
      answer = await opts.attempt(id, p)
    } catch (e) {
      settle(e, id, p, options.auto !== false)
      return
    }
    forget(id)
    opts.accepted(id, p, answer)
  }

  async function resendFailed(isFailed: boolean, id: string, p: P): Promise<void> {
    if (!isFailed || !again) return
    forget(id)
    await again(id, p, false)
  }

  return {
    send,
    resendFailed,
    forget,
    flush: (): void => queue?.flush(),
    dispose: (): void => queue?.dispose(),
    size: (): number => queue?.size() ?? 0,
    /** The held attempts by id (for the panes and the tests). */
    attempts: (): Record<string, number> => queue?.attempts() ?? {},
  }
}

export type ChatSends<P, R> = ReturnType<typeof useChatSends<P, R>>
