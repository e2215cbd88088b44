// Inline approvals of a chat surface: the card built from a reply frame's
// approval request, how it meets the service's record of the same approval,
// and the one countdown that ticks them all.
//
// Contract:
// - `approvalFromFrame` builds a card from a frame: the request's title as
//   the action (else "需要授权的操作"), risk 3, the lifetime from
//   `expires_in_ms` (else 5 minutes). The request's options are the answers
//   the user may give ("批准 / 拒绝"), never the operation, so the card's
//   preview stays empty until the service's record supplies it.
// - `mergeFrameApproval` lets a held service record win: the frame only adds
//   what the record lacks. A card that came from a frame is replaced.
// - `mergePendingRecords` meets a list of the service's pending records:
//   the held cards keep their places (a card never moves under the pointer
//   while the user aims at its buttons), a held card the list names becomes
//   the record, and the records not held follow in the list's order.
// - A card that is replaced keeps the page's own state of it: busy while a
//   decision is sent, leaving once taken, failed.
// - `useApprovalCountdown` runs one interval for the whole list while some
//   card still has time left; `stop` ends it (page left, surface closed).
import type { Ref } from 'vue'
import type { FrameApprovalRequest, InlineApproval } from '@/types/conversation'

export const APPROVAL_TICK_MS = 1_000
export const APPROVAL_LEAVE_MS = 400
export const DEFAULT_APPROVAL_LIFETIME_MS = 300_000

export interface FrameApprovalContext {
  agent_id: string
  agent_name: string
  agent_avatar: string
  nowMs: number
}

const str = (v: unknown): string => (v === undefined || v === null ? '' : String(v))

/** The card of a frame's approval request, or null without an id. */
export function approvalFromFrame(req: FrameApprovalRequest | null | undefined, ctx: FrameApprovalContext): InlineApproval | null {
  const id = str(req?.approval_id)
  if (!req || !id) return null
  const ms = Number(req.expires_in_ms)
  const lifetime = Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_APPROVAL_LIFETIME_MS
  const remain = Math.floor(lifetime / 1000)
  const now = Math.floor(ctx.nowMs / 1000)
  return {
    id,
    agent_id: ctx.agent_id,
    agent_name: ctx.agent_name,
    agent_avatar: ctx.agent_avatar,
    action: str(req.title).trim() || '需要授权的操作',
    risk_level: 3,
    payload_preview: '',
    payload_digest: '',
    created_at: now,
    expires_at: now + remain,
    remain_seconds: remain,
    _remain: remain,
    _fromFrame: true,
  }
}

const CARD_STATE = ['_busy', '_leaving', '_error'] as const

/** `next` with the page's own state of the card it replaces. */
function keepCardState<T extends InlineApproval>(held: InlineApproval, next: T): T {
  const out = { ...next }
  for (const k of CARD_STATE) if (held[k] !== undefined) out[k] = held[k]
  return out
}

/** The card to hold after a frame: a held service record wins, the frame fills only its gaps. */
export function mergeFrameApproval(held: InlineApproval | undefined, fromFrame: InlineApproval): InlineApproval {
  if (!held) return fromFrame
  if (held._fromFrame) return keepCardState(held, fromFrame)
  const filled: InlineApproval = { ...held }
  for (const [k, v] of Object.entries(fromFrame)) {
    if (k === '_fromFrame') continue
    const cur = filled[k]
    if (cur === undefined || cur === null || cur === '') filled[k] = v
  }
  return filled
}

/** Puts a frame's card into the list (by id), answering whether a service record was held for it. */
export function holdFrameApproval(list: InlineApproval[], fromFrame: InlineApproval): boolean {
  const at = list.findIndex((x) => str(x.id) === fromFrame.id)
  const held = at >= 0 ? list[at] : undefined
  const next = mergeFrameApproval(held, fromFrame)
  if (at >= 0) list.splice(at, 1, next)
  else list.push(next)
  return Boolean(held && !held._fromFrame)
}

/** The held cards after a list of pending records: in place, then the records not held. */
export function mergePendingRecords<T extends InlineApproval>(held: T[], records: T[]): T[] {
  const listed = new Map(records.map((r) => [str(r.id), r]))
  const kept = held.map((h) => {
    const r = listed.get(str(h.id))
    if (!r) return h
    listed.delete(str(h.id))
    return keepCardState(h, r)
  })
  return [...kept, ...listed.values()]
}

export function useApprovalCountdown<T extends InlineApproval>(list: Ref<T[]>, canTick: () => boolean = () => true) {
  let timer: ReturnType<typeof setInterval> | null = null
  const live = (a: T): boolean => !a._leaving && (Number(a._remain) || 0) > 0

  function stop(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  function ensure(): void {
    if (timer !== null || !canTick() || !list.value.some(live)) return
    timer = setInterval(() => {
      for (const a of list.value) if (!a._leaving) a._remain = Math.max(0, (Number(a._remain) || 0) - 1)
      if (!list.value.some(live)) stop()
    }, APPROVAL_TICK_MS)
  }

  return { ensure, stop, running: (): boolean => timer !== null }
}
