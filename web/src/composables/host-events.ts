// Host event listeners tied to the calling component (or effect scope): the
// registration starts at once, during the call, so nothing the host sends
// after it is missed, and the listeners are removed when the scope ends, also
// when that happens before the registration has resolved.
import { getCurrentScope, onScopeDispose } from 'vue'
import { listenEvent, listenHostEvents } from '@/host/bridge'
import type { HostEventHandlers, HostEventMap, HostEventName } from '@/types/events'

/** Keeps a pending removal function and calls it once, whenever it arrives. */
export function removalOf(pending: Promise<() => void>): () => void {
  let removed = false
  let remove: (() => void) | null = null
  void pending.then((fn) => {
    if (removed) safely(fn)
    else remove = fn
  })
  return () => {
    if (removed) return
    removed = true
    if (remove) safely(remove)
    remove = null
  }
}

function safely(fn: () => void): void {
  try {
    fn()
  } catch {
    // removal failures are dropped
  }
}

function disposeWithScope(remove: () => void): () => void {
  if (getCurrentScope()) onScopeDispose(remove)
  return remove
}

/** listenHostEvents for the current scope; returns the removal function as well. */
export function useHostEvents(handlers: HostEventHandlers): () => void {
  return disposeWithScope(removalOf(listenHostEvents(handlers)))
}

/** listenEvent for the current scope; returns the removal function as well. */
export function useHostEvent<E extends HostEventName>(name: E, handler: (payload: HostEventMap[E]) => void): () => void {
  return disposeWithScope(removalOf(listenEvent(name, handler)))
}
