// Hand-over of a room's service pages to the local store, debounced per room.
// Every page handed over within the wait is stored: the messages gather by
// id (a later copy of the same id replaces the earlier one) until the room's
// timer fires, then go to the host in one call.
import type { RoomMessageItem } from '@/types/room'

export interface RoomIngestQueueOptions {
  ingest: (roomId: string, messages: RoomMessageItem[]) => Promise<unknown>
  delayMs: number
  /** Called with the failure of a hand-over. */
  onError?: (err: unknown) => void
}

export interface RoomIngestQueue {
  schedule: (roomId: string, messages: readonly RoomMessageItem[]) => void
  /** Drops every pending hand-over without storing it. */
  cancelAll: () => void
  pendingCount: (roomId: string) => number
}

export function createRoomIngestQueue(opts: RoomIngestQueueOptions): RoomIngestQueue {
  const pending = new Map<string, { timer: ReturnType<typeof setTimeout>; byId: Map<string, RoomMessageItem> }>()

  function fire(roomId: string): void {
    const entry = pending.get(roomId)
    pending.delete(roomId)
    if (!entry || entry.byId.size === 0) return
    opts.ingest(roomId, [...entry.byId.values()]).catch((err: unknown) => opts.onError?.(err))
  }

  function schedule(roomId: string, messages: readonly RoomMessageItem[]): void {
    if (!roomId || !messages.length) return
    const entry = pending.get(roomId)
    const byId = entry ? entry.byId : new Map<string, RoomMessageItem>()
    if (entry) clearTimeout(entry.timer)
    for (const m of messages) if (m && m.id) byId.set(String(m.id), m)
    pending.set(roomId, { byId, timer: setTimeout(() => fire(roomId), opts.delayMs) })
  }

  function cancelAll(): void {
    for (const entry of pending.values()) clearTimeout(entry.timer)
    pending.clear()
  }

  return { schedule, cancelAll, pendingCount: (roomId) => pending.get(roomId)?.byId.size ?? 0 }
}
