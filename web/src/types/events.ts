// Events: the host's (delivered through HostBridge) and the window events
// through which global code and views tell each other about changes.
import type { SseFrame, FrameApproval } from '@/types/frame'
import type { DlTask, StreamStatus, UpdateStatePayload } from '@/types/host'

/** Payload of `navigate`: a route of the page. */
export interface NavigatePayload {
  to: string
}

/** Payload of `dl_progress` (at most every 500 ms per download). */
export interface DlProgressPayload {
  id: DlTask['id']
  done: number
  /** 0 when no size is known. */
  total: number
  bps?: number
}

/** Payload of `dl_done`. */
export interface DlDonePayload {
  id: DlTask['id']
  path: string
}

/** Host events and their payloads. */
export interface HostEventMap {
  frame: SseFrame
  share_frame: SseFrame
  stream_state: StreamStatus
  navigate: NavigatePayload
  dl_progress: DlProgressPayload
  dl_done: DlDonePayload
  update_state: UpdateStatePayload
  window_resized: null
}

export type HostEventName = keyof HostEventMap

/** Handlers of listenHostEvents, each optional. */
export interface HostEventHandlers {
  onFrame?: (payload: SseFrame) => void
  onStreamState?: (payload: StreamStatus) => void
  onNavigate?: (payload: NavigatePayload) => void
  onDlProgress?: (payload: DlProgressPayload) => void
  onDlDone?: (payload: DlDonePayload) => void
  onUpdateState?: (payload: UpdateStatePayload) => void
}

/** Detail of the window event `approval-changed`. */
export interface ApprovalChangedDetail {
  type: 'approval_new' | 'approval_decided'
  approval: FrameApproval | null
  approval_id: string
  status: string
}

/** Detail of the window event `room-summary-updated`; absent values stay absent. */
export interface RoomSummaryDetail {
  id: string
  title?: string
  avatar?: string
}

declare global {
  interface WindowEventMap {
    /** The application frame's toast; the detail is the text. */
    'bv-toast': CustomEvent<unknown>
    'approval-changed': CustomEvent<ApprovalChangedDetail>
    'contact-changed': Event
    'room-summary-updated': CustomEvent<RoomSummaryDetail>
  }
}
