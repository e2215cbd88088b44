// useApprovalDecision: the user's answer to an inline approval card, the same
// on every chat surface that shows such cards.
//
// Contract:
// - `decide(item, approve)` acts on the card held in the list under the
//   item's id (else the item itself). Nothing happens while that card is
//   busy or leaving, once its time has run out, or while `canDecide` says no.
// - The card is busy while the decision is sent. Taken: the card leaves
//   (`_leaving`), the toast says "已批准" or "已拒绝", and 400 ms later the
//   card is removed from the list.
// - Failed: `failureText` names the toast; null means the failure was taken
//   elsewhere (the sign-out) and the card is only no longer busy. Otherwise
//   the card is marked `_error` (its buttons stay disabled) and the toast
//   shows that text.
// - `wasDecided(id)` stays true once a decision for that id was taken, so a
//   list of pending approvals read before the decision landed cannot bring
//   the card back.
import type { Ref } from 'vue'
import type { InlineApproval } from '@/types/conversation'
import { text } from '@/lib/text'
import { APPROVAL_LEAVE_MS } from './approval-countdown'

export interface ApprovalDecisionOptions<T extends InlineApproval> {
  list: Ref<T[]>
  /** Sends the decision to the service. */
  send: (id: string, approve: boolean) => Promise<void>
  showToast: (text: string) => void
  failureText: (error: unknown) => string | null
  canDecide?: () => boolean
}

export function useApprovalDecision<T extends InlineApproval>(opts: ApprovalDecisionOptions<T>) {
  const decided = new Set<string>()

  async function decide(item: T, approve: boolean): Promise<void> {
    const id = text(item.id)
    const held = (): T | undefined => opts.list.value.find((x) => text(x.id) === id)
    const a = held() ?? item
    if (a._busy || a._leaving || !(Number(a._remain ?? a.remain_seconds) > 0)) return
    if (opts.canDecide && !opts.canDecide()) return
    a._busy = true
    try {
      await opts.send(id, approve)
    } catch (e) {
      const said = opts.failureText(e)
      const now = held() ?? a
      if (said !== null) {
        now._error = true
        opts.showToast(said)
      }
      now._busy = false
      return
    }
    decided.add(id)
    const now = held() ?? a
    now._leaving = true
    now._busy = false
    opts.showToast(approve ? '已批准' : '已拒绝')
    setTimeout(() => {
      opts.list.value = opts.list.value.filter((x) => x !== now && text(x.id) !== id)
    }, APPROVAL_LEAVE_MS)
  }

  return { decide, wasDecided: (id: string): boolean => decided.has(id) }
}
