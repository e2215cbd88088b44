// useResendQueue: the automatic resends of one chat surface, keyed by the
// message's client id, on the schedule of send-rules.
//
// Contract:
// - `schedule(id, payload)` arms the next step for the id (attempt 0 for a
//   new id, else the held attempt + 1), cancelling the earlier timer, and
//   answers true; once the schedule is spent it forgets the id, calls
//   `onExhausted(id, payload)` and answers false.
// - When a timer fires, the entry stays (so that a failure of that send
//   schedules the following step) and `send(id, payload)` runs.
// - `forget(id)` cancels and drops the entry: on success, on a refusal, on an
//   "offline" answer, on a manual retry and on sign-out.
// - `flush()` sends every entry waiting on its timer at once (back online,
//   live stream reconnected); entries whose send is in flight are left alone.
// - `dispose()` drops every entry without sending; nothing fires afterwards.
// The chat surfaces use it through useChatSends (chat-sends.ts).
// One entry per id; every timer is cancelled before it is re-armed.
import { watch } from 'vue'
import { resendDelayMs } from './send-rules'

export interface ResendQueueOptions<P> {
  send: (id: string, payload: P) => unknown
  onExhausted: (id: string, payload: P) => void
  random?: () => number
}

interface Entry<P> {
  attempt: number
  payload: P
  timer: ReturnType<typeof setTimeout> | null
}

export function useResendQueue<P>(opts: ResendQueueOptions<P>) {
  const entries = new Map<string, Entry<P>>()

  function forget(id: string): void {
    const e = entries.get(id)
    if (e?.timer) clearTimeout(e.timer)
    entries.delete(id)
  }

  function fire(id: string, e: Entry<P>): void {
    if (e.timer) clearTimeout(e.timer)
    e.timer = null
    void opts.send(id, e.payload)
  }

  function schedule(id: string, payload: P): boolean {
    const prev = entries.get(id)
    const attempt = prev ? prev.attempt + 1 : 0
    if (prev?.timer) clearTimeout(prev.timer)
    const delay = resendDelayMs(attempt, opts.random)
    if (delay === null) {
      entries.delete(id)
      opts.onExhausted(id, payload)
      return false
    }
    const entry: Entry<P> = { attempt, payload, timer: null }
    entry.timer = setTimeout(() => fire(id, entry), delay)
    entries.set(id, entry)
    return true
  }

  function flush(): void {
    for (const [id, e] of [...entries]) if (e.timer) fire(id, e)
  }

  function dispose(): void {
    for (const id of [...entries.keys()]) forget(id)
  }

  return {
    schedule,
    forget,
    flush,
    dispose,
    has: (id: string): boolean => entries.has(id),
    size: (): number => entries.size,
    /** The held attempts by id (for the panes and the tests). */
    attempts: (): Record<string, number> => Object.fromEntries([...entries].map(([k, e]) => [k, e.attempt])),
  }
}

export type ResendQueue<P> = ReturnType<typeof useResendQueue<P>>

/**
 * Calls `flush` when the browser is back online and when the live stream
 * turns "connected" from another known status. Answers the stop function.
 */
export function useFlushTriggers(flush: () => void, streamStatus: () => string | undefined): () => void {
  const onOnline = (): void => flush()
  window.addEventListener('online', onOnline)
  const stopWatch = watch(streamStatus, (now, before) => {
    if (now === 'connected' && before && before !== 'connected') flush()
  })
  return () => {
    window.removeEventListener('online', onOnline)
    stopWatch()
  }
}
