// The page's side of the live stream: hands the stored token to the host,
// listens to its frames and stream state, and mirrors the state for the views.
// States of the link: none → starting → open; stopStream or a cancelled
// start returns to none.
import { reactive } from 'vue'
import { getToken } from '@/api/token-store'
import { getStreamStatus, isDesktopShell, listenHostEvents, setHostToken } from '@/host/bridge'
import { PageLogger } from '@/host/logger'
import { AppStore } from '@/store/app-store'
import { dispatchFrame } from '@/store/frame-dispatcher'

export const streamLink = reactive({ status: 'idle', connectedAt: 0 })

export function toStreamLinkStatus(state) {
  if (state === 'live') return 'connected'
  if (state === 'connecting' || state === 'backoff') return 'reconnecting'
  return 'idle'
}

function setStatus(status, { log = true } = {}) {
  if (log && status !== streamLink.status) PageLogger.info('sse', 'state', { from: streamLink.status, to: status })
  streamLink.status = status
  AppStore.streamStatus = status
  if (status === 'connected') streamLink.connectedAt = Date.now()
}

let link = null
let starting = false

export function startStream() {
  if (link || starting) return
  if (!isDesktopShell()) {
    setStatus('idle')
    return
  }
  starting = true
  const current = {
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
  ;(async () => {
    try {
      const token = getToken()
      if (token) await setHostToken(token)
      if (current.cancelled) return
      const remove = await listenHostEvents({
        onFrame: dispatchFrame,
        onStreamState: (payload) => setStatus(toStreamLinkStatus(payload && payload.state)),
      })
      if (current.cancelled) {
        remove()
        return
      }
      current.remove = remove
      const status = await getStreamStatus()
      if (!current.cancelled) setStatus(toStreamLinkStatus(status && status.state))
    } catch {
      // failures leave the status as it was
    } finally {
      if (link === current) starting = false
      if (current.cancelled && link === current) link = null
    }
  })()
}

export function stopStream() {
  if (link) {
    link.close()
    link = null
  }
  starting = false
  setStatus('idle', { log: false })
}
