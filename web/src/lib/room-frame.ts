// A live frame as the room chat reads it: the frame's room, its data and the
// service's room message record. The record is taken as the service sends
// it (a frame may carry a partial record, e.g. only the fields a recall
// changes), so a message is kept only when it has its id, and its other
// fields are read with their fallbacks.
import type { FrameRoomMessage, RoomFrame, SseFrame } from '@/types/frame'
import type { RoomMessageItem } from '@/types/room'

const hasId = (m: FrameRoomMessage | undefined): m is FrameRoomMessage & RoomMessageItem =>
  Boolean(m && m.id !== undefined && m.id !== null && m.id !== '')

/** The frame with its message when that message has an id, else without one. */
export function toRoomFrame(frame: SseFrame): RoomFrame {
  const { type, room_id, data } = frame
  const message = hasId(frame.message) ? frame.message : undefined
  return { type, room_id, data, message }
}
