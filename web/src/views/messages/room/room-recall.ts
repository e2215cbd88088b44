// Recalling own messages of the open room, and keeping a recall once seen.
//
// Contract:
// - `recall` acts on the list's current copy of the message: the menu may
//   hold the optimistic copy that the service's copy replaced meanwhile
//   (found again by its client id), or an older object of the same id.
// - Every id seen recalled (answer, frame, page) stays recalled: a service
//   page fetched before the recall and merged after it, and any copy handed
//   to the local store later, carry status 2 (`keepRecalled`, `forStore`).
// Single page thread; state lives as long as the room controller.
import { recallRoomMessage } from '@/api/rooms'
import type { RoomMessageItem, RoomRecord } from '@/types/room'
import { failureText } from './failure-text'
import { canRecallRoomMsg, isRecalled } from './room-messages'

export interface RoomRecallOptions {
  room: () => RoomRecord | null
  list: () => RoomMessageItem[]
  meId: () => string
  handleUnauthorized: (err: unknown) => boolean
  showToast: (text: string) => void
  /** Hands the recalled copy to the local store. */
  handToStore: (roomId: string, messages: RoomMessageItem[]) => void
  now?: () => number
}

/** The list's copy of `m`: same id, else the confirmed copy of the same client id. */
export function currentCopy(list: readonly RoomMessageItem[], m: RoomMessageItem): RoomMessageItem | undefined {
  const byId = list.find((x) => x.id === m.id)
  if (byId) return byId
  const clientId = String(m._clientId ?? '')
  return clientId ? list.find((x) => String(x._clientId ?? x.client_msg_id ?? '') === clientId) : undefined
}

export function useRoomRecall(opts: RoomRecallOptions) {
  const recalledIds = new Set<string>()
  const now = opts.now ?? (() => Date.now())

  function noteRecalled(m: RoomMessageItem): void {
    if (isRecalled(m)) recalledIds.add(String(m.id))
  }

  /** Copies of messages as they go to the local store: a recall seen here wins. */
  function forStore(messages: readonly RoomMessageItem[]): RoomMessageItem[] {
    return messages.map((m) => {
      noteRecalled(m)
      return recalledIds.has(String(m.id)) && !isRecalled(m) ? { ...m, status: 2 } : m
    })
  }

  /** A merged list in which every message seen recalled stays recalled. */
  function keepRecalled(list: RoomMessageItem[]): RoomMessageItem[] {
    return list.map((m) => (recalledIds.has(String(m.id)) && !isRecalled(m) ? { ...m, status: 2, content: '' } : m))
  }

  /** A copy of a known message from the service: it only takes the recall state. */
  function takeRecall(known: RoomMessageItem, m: RoomMessageItem): boolean {
    if (!isRecalled(m) || isRecalled(known)) return false
    recalledIds.add(String(m.id))
    Object.assign(known, m, { status: 2 })
    return true
  }

  async function recall(m: RoomMessageItem): Promise<void> {
    const target = opts.room()
    const shown = currentCopy(opts.list(), m) ?? m
    if (!target || !canRecallRoomMsg(shown, opts.meId(), now())) return
    try {
      const answer = await recallRoomMessage(String(target.id), shown.id)
      recalledIds.add(String(shown.id))
      const latest = currentCopy(opts.list(), shown)
      if (latest) {
        Object.assign(latest, answer && typeof answer === 'object' ? answer : {}, { status: 2 })
        opts.handToStore(String(target.id), [latest])
      }
      opts.showToast('已撤回')
    } catch (e) {
      if (!opts.handleUnauthorized(e)) opts.showToast(failureText(e, '撤回失败'))
    }
  }

  return { recall, forStore, keepRecalled, takeRecall, noteRecalled }
}
