// Rules of sending to an agent: the text of an attachment-only message, which
// failures are worth another attempt, and the resend schedule.
import type { OutgoingFile, PendingAttachment } from '@/types/conversation'

/** Seconds before the k-th automatic resend (before the random factor). */
export const RESEND_SCHEDULE_S = [1, 3, 8, 20, 40, 60] as const

/** The delay of attempt k in ms, with the factor 0.7 + 0.6·random; null when the schedule is exhausted. */
export function resendDelayMs(attempt: number, random: () => number = Math.random): number | null {
  const base = RESEND_SCHEDULE_S[attempt]
  if (base === undefined) return null
  return base * 1000 * (0.7 + 0.6 * random())
}

/**
 * Whether a failed send is worth another attempt: a status in the text
 * ("HTTP 503") decides (408 and 429 yes, other 4xx no); without one (a
 * time-out, a network failure, a plain service message) it is retried.
 */
export function isRetryableSendError(message: unknown): boolean {
  const m = /HTTP\s+(\d{3})/i.exec(String(message ?? ''))
  if (!m) return true
  const status = Number(m[1])
  if (status === 408 || status === 429) return true
  return !(status >= 400 && status <= 499)
}

/** The service's answer that the agent's runtime is not connected: the message counts as accepted. */
export function isAgentOfflineError(message: unknown): boolean {
  const s = String(message ?? '')
  return s.includes('连接未就绪') || s.includes('未绑定网关') || s.includes('离线')
}

/** The ready attachments of a composer as the send request carries them. */
export function readyFiles(pending: readonly PendingAttachment[] | undefined): OutgoingFile[] {
  return (pending ?? [])
    .filter((p) => p.status === 'done' && p.url)
    .map((p) => ({ url: p.url, name: p.name, media_kind: p.kind === 'image' ? 'image' : 'file', is_image: p.kind === 'image' }))
}

/** The text of a message without words: "[图片]", "[文件] name", "[图片×1] [文件×2]". */
export function attachmentSummary(files: readonly OutgoingFile[]): string {
  if (!files.length) return ''
  const images = files.filter((f) => f.is_image).length
  const others = files.length - images
  if (files.length === 1) return images ? '[图片]' : `[文件] ${files[0]?.name ?? ''}`
  const parts: string[] = []
  if (images) parts.push(`[图片×${images}]`)
  if (others) parts.push(`[文件×${others}]`)
  return parts.join(' ')
}

/** The composer's message: the trimmed draft, else the attachment summary. */
export function composeMessage(draft: string, pending: readonly PendingAttachment[] | undefined): { text: string; files: OutgoingFile[] } {
  const files = readyFiles(pending)
  const text = String(draft ?? '').trim() || attachmentSummary(files)
  return { text, files }
}

export const MAX_ATTACHMENTS = 5
