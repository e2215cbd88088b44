// Handing a room's messages to the local store: service pages debounced per
// room, single messages at once, and the backfill of everything newer than
// the list into the store.
//
// Contract: only inside the desktop shell; every copy passes through
// `prepare` (the recall state seen by the page wins). The backfill runs once
// per room per controller; a newer open anywhere on the page (the shared
// generation moved) interrupts it and unmarks the room. Failures are console
// warnings.
import { callCommand, isDesktopShell } from '@/host/bridge'
import { getRoomMessages } from '@/api/rooms'
import type { RoomMessageItem } from '@/types/room'
import { createRoomIngestQueue } from './ingest-queue'
import { RoomTimings } from './room-timings'

/** Raised by every open of any controller; a running backfill stops when it moves. */
let backfillGeneration = 0

export function nextBackfillGeneration(): void {
  backfillGeneration += 1
}

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms))

export function useRoomHandover(prepare: (messages: readonly RoomMessageItem[]) => RoomMessageItem[]) {
  const backfilled = new Set<string>()

  async function ingestNow(roomId: string, messages: readonly RoomMessageItem[]): Promise<void> {
    if (!isDesktopShell() || !messages.length) return
    await callCommand('room.ingest', { roomId, messages: prepare(messages) })
  }

  const queue = createRoomIngestQueue({
    delayMs: RoomTimings.ingestDebounceMs,
    ingest: (roomId, messages) => ingestNow(roomId, messages),
    onError: (err) => console.warn('room ingest failed', err),
  })

  function scheduleRoomIngest(roomId: string, messages: readonly RoomMessageItem[]): void {
    if (!isDesktopShell() || !messages.length) return
    queue.schedule(roomId, messages)
  }

  function ingestSoon(roomId: string, messages: readonly RoomMessageItem[], warning: string): void {
    if (!isDesktopShell()) return
    ingestNow(roomId, messages).catch((err: unknown) => console.warn(warning, err))
  }

  async function backfillRounds(roomId: string, from: number, interrupted: () => boolean): Promise<void> {
    let after = from
    for (let round = 0; round < RoomTimings.backfillRounds; round++) {
      if (interrupted()) return
      const data = await getRoomMessages(roomId, { after_seq: after, limit: 100 })
      if (interrupted()) return
      const got = data?.list ?? []
      if (!got.length) return
      await ingestNow(roomId, got)
      if (interrupted()) return
      after = Number(got[got.length - 1].seq) || after
      if (data?.has_more === false) return
      await sleep(RoomTimings.backfillPauseMs)
    }
  }

  /** Everything newer than `from` into the store; the list is not touched. */
  async function roomBackfill(roomId: string, from: number): Promise<void> {
    if (!isDesktopShell() || backfilled.has(roomId) || !from) return
    backfilled.add(roomId)
    const gen = backfillGeneration
    const interrupted = (): boolean => {
      if (gen === backfillGeneration) return false
      backfilled.delete(roomId)
      return true
    }
    try {
      await backfillRounds(roomId, from, interrupted)
    } catch (e) {
      console.warn('room backfill failed', e)
    }
  }

  return { ingestNow, scheduleRoomIngest, ingestSoon, roomBackfill, cancelAll: () => queue.cancelAll() }
}
