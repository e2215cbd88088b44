// Texts of the agent detail panel: the pairing figures and the run figures.
import type { AgentRecord } from '@/types/agent'
import { toEpochSeconds } from '@/lib/time-format'

const trimmed = (v: unknown) => (v === undefined || v === null ? '' : String(v).trim())
const pad2 = (n: number) => String(n).padStart(2, '0')

export function shortBotId(botId: unknown): string {
  const id = trimmed(botId)
  if (!id) return '—'
  const chars = Array.from(id)
  return chars.length <= 12 ? id : `${chars.slice(0, 8).join('')}…${chars.slice(-4).join('')}`
}

export function maskedKey(key: unknown): string {
  return trimmed(key) ? '••••••••••' : '—'
}

/** The three lines copied as the pairing information. */
export function pairingText(agent: AgentRecord, snippet: string): string {
  return [trimmed(agent.bot_id) || '—', trimmed(agent.gateway_key) || '—', snippet].join('\n')
}

export function pluginVersion(agent: AgentRecord): string {
  return trimmed(agent.agent_info?.plugin_version) || '未知'
}

export function conversationCount(agent: AgentRecord): number {
  const n = Number(agent.conversation_count)
  return Number.isFinite(n) ? n : 0
}

export function lastActiveText(value: unknown, now = new Date()): string {
  const secs = toEpochSeconds(value)
  if (!secs) return '—'
  const d = Math.max(0, Math.floor(now.getTime() / 1000) - secs)
  const at = new Date(secs * 1000)
  const hm = `${pad2(at.getHours())}:${pad2(at.getMinutes())}`
  if (d < 60) return '刚刚'
  if (d < 3600) return `${Math.floor(d / 60)} 分钟前`
  if (at.toDateString() === now.toDateString()) return `今天 ${hm}`
  if (d < 604_800) return d < 86_400 ? '昨天' : `${Math.floor(d / 86_400)} 天前`
  return `${at.getMonth() + 1}/${at.getDate()} ${hm}`
}

export function createdText(value: unknown): string {
  const secs = toEpochSeconds(value)
  if (!secs) return '—'
  const d = new Date(secs * 1000)
  return `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`
}

export function tokenTotalText(value: unknown): string {
  if (value === undefined || value === null || value === '' || typeof value === 'boolean') return '—'
  const n = Number(value)
  if (!Number.isFinite(n) || n < 0) return '—'
  if (n < 1000) return String(Math.round(n))
  if (n < 1_000_000) return `${(n / 1000).toFixed(1)}k`
  return `${(n / 1_000_000).toFixed(1)}m`
}

// ---- shares ----

export function shareStatusText(share: { status?: number; access_num?: number; accessed_num?: number }): string {
  if (share.status !== 1) return '已停用'
  const limit = Number(share.access_num) || 0
  if (limit > 0 && (Number(share.accessed_num) || 0) >= limit) return '额度用尽'
  return '生效中'
}

export const VALIDITY_CHOICES = [
  { value: 1, label: '1 天' },
  { value: 7, label: '7 天' },
  { value: 30, label: '30 天' },
  { value: 0, label: '永久' },
] as const

export function validityLabel(days: number): string {
  return VALIDITY_CHOICES.find((c) => c.value === days)?.label ?? '永久'
}

/** The create body: the validity travels only in `shared_info`; the password only when not empty. */
export function shareCreateBody(password: string, days: number): { access_pwd?: string; access_num: 0; shared_info: string } {
  const pwd = password.trim()
  const body: { access_pwd?: string; access_num: 0; shared_info: string } = { access_num: 0, shared_info: `有效期:${validityLabel(days)}` }
  if (pwd) body.access_pwd = pwd
  return body
}
