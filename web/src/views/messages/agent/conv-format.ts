// Texts of the agent pane: the token and message totals of the full-screen
// header and the agent poster's badge and guide line.
import type { ConvAgent, Conversation } from '@/types/conversation'

/** "—" without a total; below 0 or not a number "0"; then 1234 → "1.2k", 2500000 → "2.5m". */
export function formatTokenTotal(value: unknown): string {
  if (value === undefined || value === null) return '—'
  const n = typeof value === 'number' ? value : Number(value)
  if (!Number.isFinite(n) || n < 0 || value === '' || typeof value === 'boolean') return '0'
  if (n < 1000) return String(Math.floor(n))
  if (n < 1e6) return `${(n / 1000).toFixed(1)}k`
  return `${(n / 1e6).toFixed(1)}m`
}

/** The message count of the header: the record's positive count, else the held messages; "—" with neither. */
export function formatMessageCount(conv: Conversation, held: number): string {
  const n = Number(conv.message_count)
  if (typeof conv.message_count === 'number' && n > 0) return String(n)
  if (held > 0) return String(held)
  if (conv.message_count === undefined || conv.message_count === null) return '—'
  return '0'
}

export type PosterKind = 'DeepSeek' | 'Hermes' | string

export function posterBadge(agent: ConvAgent | null | undefined): PosterKind {
  const type = String(agent?.agent_type ?? '')
  const up = type.toUpperCase()
  if (up.includes('DEEPSEEK') || up.includes('QTV')) return 'DeepSeek'
  if (up.includes('HERMES')) return 'Hermes'
  return type || 'Agent'
}

export function posterGuide(agent: ConvAgent | null | undefined): string {
  return posterBadge(agent) === 'DeepSeek'
    ? '提出需求、贴出报错，或描述目标。我会拆解步骤、编写代码、运行工具，帮你完成任务。'
    : '提个问题、贴出错误，或指向仓库。我能读代码、运行工具，帮你完成交付。'
}

export const POSTER_QUESTIONS = ['帮我梳理一下当前项目的目录结构', '这段报错是什么意思？怎么修？', '给我写一个可运行的最小示例'] as const

/** A card's title: the conversation's, else "未命名会话". */
export const conversationTitle = (c: Conversation | null | undefined): string => String(c?.title ?? '').trim() || '未命名会话'

/** True when the agent has no pairing key. */
export const unpaired = (agent: ConvAgent | null | undefined): boolean => !String(agent?.gateway_key ?? '').trim()
