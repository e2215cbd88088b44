// Pure rules of the contacts view: display names, the search filters, and
// the contact-request badge.
import type { AgentRecord } from '@/types/agent'
import type { ContactRecord, ContactRequestRecord, ContactRequestsAnswer } from '@/types/contact'

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v))

/** First non-empty of remark, name and e-mail, else "联系人"; trimmed. */
export function contactName(rec: Partial<ContactRecord | ContactRequestRecord> | null | undefined): string {
  for (const v of [rec?.remark, rec?.name, rec?.email]) {
    const t = text(v).trim()
    if (t) return t
  }
  return '联系人'
}

export const searchKey = (keyword: string) => keyword.trim().toLowerCase()

export function filterAgents(agents: AgentRecord[], keyword: string): AgentRecord[] {
  const k = searchKey(keyword)
  const hits = k ? agents.filter((a) => text(a.name).toLowerCase().includes(k)) : agents.slice()
  const created = (a: AgentRecord) => Number(a.created_at) || 0
  // Oldest first; a pair with a missing time keeps its order (stable sort, 0 = equal).
  return hits
    .map((a, i) => ({ a, i }))
    .sort((x, y) => {
      const cx = created(x.a)
      const cy = created(y.a)
      return cx && cy && cx !== cy ? cx - cy : x.i - y.i
    })
    .map((x) => x.a)
}

export function filterPeople<T extends Partial<ContactRecord>>(list: T[], keyword: string): T[] {
  const k = searchKey(keyword)
  if (!k) return list.slice()
  return list.filter((r) => [r.name, r.remark, r.email].some((v) => text(v).toLowerCase().includes(k)))
}

/** The contact badge after a requests load: max(0, pending_count), or the incoming count when that is 0 or unusable. */
export function requestBadge(answer: ContactRequestsAnswer): number {
  const incoming = Array.isArray(answer.incoming) ? answer.incoming.length : 0
  const n = Number(answer.pending_count)
  return typeof answer.pending_count !== 'boolean' && Number.isFinite(n) && n !== 0 ? Math.max(0, n) : incoming
}

export function badgeCount(n: number): string {
  return n > 99 ? '99+' : String(n)
}

export type Relation = { field: 'email' | 'block'; text: string } | null

/** What a lookup's relation means for sending: null lets the request go. */
export function relationRefusal(relation: unknown): Relation {
  switch (relation) {
    case 'friend':
      return { field: 'email', text: '已经是联系人' }
    case 'pending_out':
      return { field: 'block', text: '已发申请待通过' }
    case 'pending_in':
      return { field: 'block', text: '对方已向你发起申请，请到「新的朋友」处理' }
    case 'none':
    case 'rejected':
    case undefined:
    case null:
      return null
    default:
      return { field: 'block', text: '无法发送申请' }
  }
}

export function contactAddedTime(value: unknown, toSeconds: (v: unknown) => number): string {
  const secs = toSeconds(value)
  if (!secs) return '—'
  const d = new Date(secs * 1000)
  const p = (n: number) => String(n).padStart(2, '0')
  return `${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`
}
