// The agent composer's message: the ready attachments and the text of an
// attachment-only message. The rules every surface shares (resend schedule,
// failure judgement) are in composables/chat/send-rules.
import type { OutgoingFile, PendingAttachment } from '@/types/conversation'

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
