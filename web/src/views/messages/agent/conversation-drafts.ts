// useDrafts: the composers' drafts per thread. `drafts` (thread id → text) is
// what the composers read and is set at once; each thread's text is stored
// under "bv.win.draft." + thread id 300 ms after its last change (each change
// restarts that thread's timer), and the key is removed when the text is
// empty. Storage goes through useStoredValue (VueUse's useStorage): a
// storage failure is ignored and the draft then lives in memory only.
//
// Writing a long draft copies the whole text into storage, which takes the
// page's thread for a while (hundreds of ms for a megabyte). Where the page
// has idle callbacks, the due write therefore waits for the next idle moment
// (at most DRAFT_IDLE_MS more), so it never lands inside a frame the writer
// is waiting for; a change or a send in between cancels it as it cancels the
// timer.
//
// The stored refs are made on first use of a thread, inside this sender's own
// effect scope, and are dropped with it by `disposeDrafts`.
import { effectScope, reactive, type EffectScope, type Ref } from 'vue'
import type { Conversation } from '@/types/conversation'
import { useStoredValue } from '@/composables/use-stored'
import { text } from './workspace-deps'

export const DRAFT_KEY_PREFIX = 'bv.win.draft.'
export const DRAFT_SAVE_MS = 300
/** Longest wait for an idle moment once a draft's save is due. */
export const DRAFT_IDLE_MS = 2000

type IdleHandle = { cancel(): void }

// Runs `fn` at the next idle moment, or at once without idle callbacks.
function whenIdle(fn: () => void): IdleHandle | null {
  const w = typeof window === 'undefined' ? undefined : window
  if (!w || typeof w.requestIdleCallback !== 'function') {
    fn()
    return null
  }
  const id = w.requestIdleCallback(fn, { timeout: DRAFT_IDLE_MS })
  return { cancel: () => w.cancelIdleCallback(id) }
}

export function useDrafts() {
  const drafts = reactive<Record<string, string>>({})
  const draftTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const idleSaves = new Map<string, IdleHandle>()
  const stored = new Map<string, Ref<string | null>>()
  let scope: EffectScope | null = null

  // null is the missing key: writing it removes the key.
  function storedDraft(tid: string): Ref<string | null> {
    let r = stored.get(tid)
    if (!r) {
      scope ??= effectScope(true)
      r = scope.run(() => useStoredValue<string | null>(DRAFT_KEY_PREFIX + tid, null, (raw) => raw, (v) => v ?? '')) as Ref<string | null>
      stored.set(tid, r)
    }
    return r
  }

  /** Stores the thread's draft now; an empty one removes the key. */
  function storeDraft(tid: string, value: string): void {
    storedDraft(tid).value = value || null
  }

  function cancelDraftSave(tid: string): void {
    const t = draftTimers.get(tid)
    if (t !== undefined) clearTimeout(t)
    draftTimers.delete(tid)
    idleSaves.get(tid)?.cancel()
    idleSaves.delete(tid)
  }

  function scheduleDraftSave(tid: string, value: string): void {
    if (!tid) return
    drafts[tid] = value
    cancelDraftSave(tid)
    draftTimers.set(
      tid,
      setTimeout(() => {
        draftTimers.delete(tid)
        const idle = whenIdle(() => {
          idleSaves.delete(tid)
          storeDraft(tid, drafts[tid] ?? '')
        })
        if (idle) idleSaves.set(tid, idle)
      }, DRAFT_SAVE_MS),
    )
  }

  /** Clears the thread's draft in memory and in storage, cancelling its pending save. */
  function clearDraft(tid: string): void {
    drafts[tid] = ''
    cancelDraftSave(tid)
    storeDraft(tid, '')
  }

  function hydrateDrafts(convs: Conversation[]): void {
    for (const c of convs) {
      const tid = text(c?.thread_id)
      if (!tid || drafts[tid]) continue
      const value = storedDraft(tid).value
      if (value) drafts[tid] = value
    }
  }

  /** Empties the in-memory drafts; stored drafts stay. */
  function forgetDrafts(): void {
    for (const tid of Object.keys(drafts)) delete drafts[tid]
  }

  function disposeDrafts(): void {
    for (const tid of new Set([...draftTimers.keys(), ...idleSaves.keys()])) cancelDraftSave(tid)
    scope?.stop()
    scope = null
    stored.clear()
  }

  return { drafts, scheduleDraftSave, clearDraft, hydrateDrafts, forgetDrafts, disposeDrafts }
}
