// The rows of a conversation's message list: messages without content fold
// their steps into the message shown before them; time captions and the
// unread divider are placed between rows.
import type { ConvMessage, ThoughtEvent } from '@/types/conversation'

const str = (v: unknown): string => (v === undefined || v === null ? '' : String(v))

export function messageFiles(m: ConvMessage): unknown[] {
  const top = Array.isArray(m.files) ? m.files : []
  const inner = Array.isArray(m.message_info?.files) ? m.message_info.files : []
  return [...inner, ...top]
}

export function messageSteps(m: ConvMessage): ThoughtEvent[] {
  const info = m.message_info ?? {}
  if (Array.isArray(info.tool_events) && info.tool_events.length) return info.tool_events
  return Array.isArray(info.agent_thoughts) ? info.agent_thoughts : []
}

function hasContent(m: ConvMessage): boolean {
  return Boolean(m._pending || m._failed || str(m.message_content).trim() || messageFiles(m).length)
}

const stepIdentity = (s: ThoughtEvent): string => (s.id !== undefined && s.id !== null && s.id !== '' ? `id:${str(s.id)}` : `t:${str(s.tool)}|${str(s.created_at)}`)

/** "user" and "human" are the signed-in person; the numeric role 1 is the agent. */
export function isMine(m: ConvMessage): boolean {
  const r = str(m.message_role).toLowerCase()
  return r === 'user' || r === 'human'
}

/**
 * The messages to show. A message without content is not shown; its steps
 * join the last shown message before it, which is then shown as a copy with
 * its own step list, so the stored messages stay as they are. Every other
 * message is shown as it is stored (the same object, so its row does not
 * render again when the list changes elsewhere).
 */
export function displayMessages(list: readonly ConvMessage[]): ConvMessage[] {
  const out: ConvMessage[] = []
  const copied = new Set<number>()
  for (const m of list) {
    if (hasContent(m)) {
      out.push(m)
      continue
    }
    const steps = messageSteps(m)
    const at = out.length - 1
    if (!steps.length || at < 0) continue
    if (!copied.has(at)) {
      const host = out[at] as ConvMessage
      const info = host.message_info ?? {}
      const base = Array.isArray(info.tool_events) && info.tool_events.length ? info.tool_events : Array.isArray(info.agent_thoughts) ? info.agent_thoughts : []
      out[at] = { ...host, message_info: { ...info, tool_events: [...base] } }
      copied.add(at)
    }
    const target = (out[at] as ConvMessage).message_info.tool_events as ThoughtEvent[]
    const seen = new Set(target.map(stepIdentity))
    for (const s of steps) {
      const id = stepIdentity(s)
      if (seen.has(id)) continue
      seen.add(id)
      target.push(s)
    }
  }
  return out
}

const pad2 = (n: number): string => String(n).padStart(2, '0')

/** "今天 HH:MM" for today, else "M/D HH:MM"; empty for no time. */
export function timeCaption(value: unknown, now: Date = new Date()): string {
  const n = Number(value)
  if (!Number.isFinite(n) || n <= 0) return ''
  const d = new Date(n > 1e12 ? n : n * 1000)
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()
  return today ? `今天 ${hm}` : `${d.getMonth() + 1}/${d.getDate()} ${hm}`
}

export interface MessageRowView {
  message: ConvMessage
  key: string
  mine: boolean
  caption: string
  unread: boolean
  dividerBefore: number
}

/** Rows with their caption (only where it changes), the unread look and the divider count. */
export function buildRows(messages: readonly ConvMessage[], lastReadSeq: number, now: Date = new Date()): MessageRowView[] {
  let firstUnread = -1
  if (lastReadSeq > 0) {
    firstUnread = messages.findIndex((m) => !isMine(m) && Number(m.seq) > lastReadSeq)
  }
  let prev: string | null = null
  return messages.map((m, i) => {
    const caption = timeCaption(m.created_at, now)
    const show = prev === null || caption !== prev
    prev = caption
    return {
      message: m,
      key: str(m.message_id) || str(m.id) || `row-${i}`,
      mine: isMine(m),
      caption: show ? caption : '',
      unread: firstUnread >= 0 && i >= firstUnread,
      dividerBefore: i === firstUnread ? messages.length - i : 0,
    }
  })
}

/** "A 回复中 · B 回复中": trimmed names, blanks dropped. */
export function replyText(names: readonly unknown[]): string {
  return names
    .map((n) => String(n ?? '').trim())
    .filter(Boolean)
    .map((n) => `${n} 回复中`)
    .join(' · ')
}

/**
 * The text a bubble shows: "已撤回" for a recalled message; nothing when the
 * text is blank or, beside attachments, only names them (a picture, a file,
 * a link).
 */
export function bubbleText(text: string, recalled: boolean, hasAttachments: boolean): string {
  if (recalled) return '已撤回'
  if (!text.trim()) return ''
  if (hasAttachments && (text === '[图片]' || text.startsWith('[文件]') || /^https?:\/\//i.test(text))) return ''
  return text
}
