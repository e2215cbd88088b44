// Pure helpers of the approvals tab: the preview parser, risk levels, the
// countdown text, expiry, and the decided list's row texts. Shared by the
// card and the decided list; no state and no requests here.
import type { ApprovalRecord, ApprovalResult, HeldApproval } from '@/types/approval'
import { toEpochSeconds } from '@/lib/time-format'

export interface PayloadPreview {
  action: string
  command: string
  cwd: string
  reason: string
  raw: string
  isJson: boolean
}

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))

function firstOf(obj: Record<string, unknown>, keys: string[]): string {
  for (const k of keys) {
    const v = text(obj[k]).trim()
    if (v) return v
  }
  return ''
}

export function parsePayloadPreview(preview: unknown): PayloadPreview {
  const raw = text(preview).trim()
  const plain: PayloadPreview = { action: '', command: raw, cwd: '', reason: '', raw, isJson: false }
  if (!raw) return plain
  let parsed: unknown
  try {
    parsed = JSON.parse(raw)
  } catch {
    return plain
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return plain
  const obj = parsed as Record<string, unknown>
  let command = firstOf(obj, ['command', 'cmd', 'script', 'path', 'url'])
  if (!command) {
    command = Object.entries(obj)
      .filter(([, v]) => typeof v === 'string' && v.trim() !== '')
      .slice(0, 3)
      .map(([k, v]) => `${k}=${(v as string).trim()}`)
      .join(' ')
  }
  return {
    action: '',
    command,
    cwd: firstOf(obj, ['cwd', 'dir', 'workdir']),
    reason: firstOf(obj, ['reason', 'description', 'note', 'title']),
    raw,
    isJson: true,
  }
}

/** The risk level as a number: missing, 0 or not a number count as 1. */
export function riskLevel(level: unknown): number {
  const n = typeof level === 'boolean' || level === null || level === '' ? NaN : Number(level)
  return Number.isFinite(n) && n !== 0 ? n : 1
}

export function riskMeta(level: unknown): { label: string; cls: 'l1' | 'l2' | 'l3' } {
  const n = riskLevel(level)
  if (n >= 3) return { label: 'L3 高风险', cls: 'l3' }
  if (n === 2) return { label: 'L2 中风险', cls: 'l2' }
  return { label: 'L1 低风险', cls: 'l1' }
}

/** Class of the side and progress bars: the exact level, neutral otherwise. */
export function riskBarClass(level: unknown): string {
  const n = riskLevel(level)
  return n === 1 || n === 2 || n === 3 ? `bar-l${n}` : 'bar-none'
}

export function formatRemain(seconds: unknown): string {
  const n = Number(seconds)
  const s = Math.max(0, Number.isFinite(n) ? Math.floor(n) : 0)
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`
}

/** Seconds of validity as a count: max(0, value), 0 when not a number. */
export function remainOf(value: unknown): number {
  const n = typeof value === 'boolean' || value === null || value === '' ? NaN : Number(value)
  return Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0
}

export function isExpired(rec: Partial<HeldApproval>): boolean {
  const v = rec._remain ?? rec.remain_seconds ?? 0
  const n = Number(v)
  return !(n > 0)
}

export function isDisabled(rec: Partial<HeldApproval>): boolean {
  return Boolean(rec._busy || rec._error || rec._leaving) || isExpired(rec)
}

/** Filled share of the countdown bar, 0–100. */
export function remainPercent(rec: Partial<HeldApproval>): number {
  const total = remainOf(rec.remain_seconds)
  if (!total) return 0
  return Math.min(100, Math.max(0, ((rec._remain ?? 0) / total) * 100))
}

export function decorate(rec: ApprovalRecord, result?: ApprovalResult): HeldApproval {
  const held: HeldApproval = { ...rec, _remain: remainOf(rec.remain_seconds), _leaving: false, _error: false, _busy: false }
  if (result) held._result = result
  return held
}

/** One countdown tick over every held record. */
export function tick(list: HeldApproval[]): void {
  for (const r of list) if (!r._leaving && !r._error && r._remain > 0) r._remain -= 1
}

// ---- decided list ----

export function decidedStatus(rec: Partial<HeldApproval>, nowMs = Date.now()): ApprovalResult {
  if (rec._result === 'approved' || rec._result === 'rejected' || rec._result === 'expired') return rec._result
  const exp = toEpochSeconds(rec.expires_at)
  return exp > 0 && exp * 1000 < nowMs ? 'expired' : 'approved'
}

export const STATUS_TEXT: Record<ApprovalResult, string> = { approved: '已批准', rejected: '已拒绝', expired: '已超时' }

export function decidedCommandLine(rec: ApprovalRecord): string {
  const action = text(rec.action).trim() || 'action'
  const command = parsePayloadPreview(rec.payload_preview).command || text(rec.payload_preview).trim() || '—'
  return command === action || command.startsWith(action) ? command : `${action} · ${command}`
}

const pad2 = (n: number) => String(n).padStart(2, '0')

export function decidedTime(createdAt: unknown, now = new Date()): string {
  const secs = toEpochSeconds(createdAt)
  if (!secs) return ''
  const d = new Date(secs * 1000)
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  const midnight = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime()
  const days = Math.round((midnight(now) - midnight(d)) / 86_400_000)
  if (days === 0) return `今天 ${hm}`
  if (days === 1) return `昨天 ${hm}`
  return `${d.getMonth() + 1}/${d.getDate()} ${hm}`
}

/** Done tab: the three lists joined, newest first, equal times keep their order. */
export function joinDecided(lists: Record<ApprovalResult, ApprovalRecord[]>): HeldApproval[] {
  const out: HeldApproval[] = []
  for (const result of ['approved', 'rejected', 'expired'] as const) {
    for (const r of lists[result] || []) out.push(decorate(r, result))
  }
  const t = (r: HeldApproval) => {
    const n = Number(r.created_at)
    return Number.isFinite(n) ? n : 0
  }
  return out.map((r, i) => ({ r, i })).sort((a, b) => t(b.r) - t(a.r) || a.i - b.i).map((x) => x.r)
}

/** The route's `tab` query: "done" or "approved" open the decided list. */
export function tabFromQuery(value: unknown): 'pending' | 'done' {
  const v = Array.isArray(value) ? value[0] : value
  return v === 'done' || v === 'approved' ? 'done' : 'pending'
}
