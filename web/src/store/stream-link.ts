// The page's side of the live stream: hands the stored token to the host,
// listens to its frames and stream state, and mirrors the state for the views.
// States of the link: none → starting → open; stopStream or a cancelled
// start returns to none. The link lives in a Pinia setup store, so a fresh
// Pinia (a test) starts with none.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { getToken } from '@/api/token-store'
import { getStreamStatus, isDesktopShell, listenHostEvents, setHostToken } from '@/host/bridge'
import { PageLogger } from '@/host/logger'
import { AppStore } from '@/store/app-store'
import { dispatchFrame } from '@/store/frame-dispatcher'
import { storeHandle } from '@/store/handle'
import type { StreamState } from '@/types/host'
import type { StreamLinkStatus } from '@/types/store'

export function toStreamLinkStatus(state: StreamState | string | null | undefined): StreamLinkStatus {
  if (state === 'live') return 'connected'
  if (state === 'connecting' || state === 'backoff') return 'reconnecting'
  return 'idle'
}

interface Link {
  cancelled: boolean
  remove: (() => void) | null
  close(): void
}

export const useStreamLink = defineStore('streamLink', () => {
  const status = ref<StreamLinkStatus>('idle')
  /** Page time (ms) of the last setting to "connected". */
  const connectedAt = ref(0)
  let link: Link | null = null
  let starting = false

  function setStatus(next: StreamLinkStatus, log = true): void {
    if (log && next !== status.value) PageLogger.info('sse', 'state', { from: status.value, to: next })
    status.value = next
    AppStore.streamStatus = next
    if (next === 'connected') connectedAt.value = Date.now()
  }

  function startStream(): void {
    if (link || starting) return
    if (!isDesktopShell()) {
      setStatus('idle')
      return
    }
    starting = true
    const current: Link = {
      cancelled: false,
      remove: null,
      close() {
        this.cancelled = true
        if (this.remove) {
          try {
            this.remove()
          } catch {
            // ignored
          }
          this.remove = null
        }
      },
    }
    link = current
    void (async () => {
      try {
        const token = getToken()
        if (token) await setHostToken(token)
        if (current.cancelled) return
        const remove = await listenHostEvents({
          onFrame: dispatchFrame,
          onStreamState: (payload) => setStatus(toStreamLinkStatus(payload?.state)),
        })
        if (current.cancelled) {
          remove()
          return
        }
        current.remove = remove
        const s = await getStreamStatus()
        if (!current.cancelled) setStatus(toStreamLinkStatus(s?.state))
      } catch {
        // failures leave the status as it was
      } finally {
        if (link === current) starting = false
        if (current.cancelled && link === current) link = null
      }
    })()
  }

  function stopStream(): void {
    if (link) {
      link.close()
      link = null
    }
    starting = false
    setStatus('idle', false)
  }

  return { status, connectedAt, startStream, stopStream }
})

/** {status, connectedAt} of the active page; the messages view reads it. */
export const streamLink = storeHandle(useStreamLink)

export const startStream = (): void => streamLink.startStream()
export const stopStream = (): void => streamLink.stopStream()
