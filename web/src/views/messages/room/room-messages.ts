// Pure rules of a room's message list: conversion of stored rows, merging
// pages, recall window, mentions, senders, attachments, captions and the
// unread divider. No state; callers pass what a rule needs.
import type { RoomFile, RoomMemberItem, RoomMessageItem } from '@/types/room'
import type { MessageRow } from '@/types/host'

export const RECALL_WINDOW_MS = 120_000
export const CAPTION_GAP_MS = 300_000

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/** A message time in milliseconds: seconds, or milliseconds when above 10^12. 0 when unknown. */
export function messageTimeMs(value: unknown): number {
  const n = Number(value)
  if (value === null || value === undefined || value === '' || !Number.isFinite(n) || n <= 0) return 0
  return n > 1e12 ? n : n * 1000
}

/** A row of the local store as a list item. Recalled rows stay recalled. */
export function fromStoredRoomRow(row: Partial<MessageRow> & { id: string }): RoomMessageItem {
  let extra: Record<string, unknown> = {}
  try {
    const parsed: unknown = row.extra_json ? JSON.parse(row.extra_json) : {}
    if (isObject(parsed)) extra = parsed
  } catch {
    extra = {}
  }
  const item: RoomMessageItem = {
    id: text(row.id),
    room_id: text(row.conversation_id),
    seq: Number(row.seq) || 0,
    sender_type: Number(row.role) || 0,
    sender_account_id: extra.sender_account_id ? text(extra.sender_account_id) : null,
    sender_agent_id: row.agent_id ? text(row.agent_id) : null,
    kind: row.kind || 'text',
    content: row.content || '',
    status: Number(row.revoked) === 1 ? 2 : 1,
    created_at: Math.floor((Number(row.created_at) || 0) / 1000),
  }
  if (text(extra.sender_name)) item.sender_name = text(extra.sender_name)
  if (text(extra.sender_avatar)) item.sender_avatar = text(extra.sender_avatar)
  if (Array.isArray(extra.files)) item.extra = { files: extra.files }
  return item
}

/**
 * One entry per non-empty id (b's entry wins), ascending by seq; equal seqs
 * keep their order with a's entries first.
 */
export function mergeRoomMessages(a: readonly RoomMessageItem[], b: readonly RoomMessageItem[]): RoomMessageItem[] {
  const byId = new Map<string, { msg: RoomMessageItem; order: number }>()
  let order = 0
  for (const m of a) if (m && text(m.id)) byId.set(text(m.id), { msg: m, order: order++ })
  for (const m of b) {
    if (!m || !text(m.id)) continue
    const seen = byId.get(text(m.id))
    byId.set(text(m.id), { msg: m, order: seen ? seen.order : order++ })
  }
  return [...byId.values()]
    .sort((x, y) => (Number(x.msg.seq) || 0) - (Number(y.msg.seq) || 0) || x.order - y.order)
    .map((e) => e.msg)
}

export const isSystemMessage = (m: RoomMessageItem): boolean =>
  Number(m.sender_type) === 2 || m.kind === 'system' || m.kind === 'notice'

export const isOwnMessage = (m: RoomMessageItem, meId: string | undefined | null): boolean =>
  Number(m.sender_type) === 0 && !!meId && text(m.sender_account_id) === text(meId)

export const isRecalled = (m: RoomMessageItem): boolean => Number(m.status) === 2

/** Own, not recalled, text, confirmed, and sent at most two minutes ago. */
export function canRecallRoomMsg(m: RoomMessageItem, accountId: string | undefined | null, nowMs: number): boolean {
  if (!isOwnMessage(m, accountId) || isRecalled(m) || m._pending) return false
  if ((m.kind || 'text') !== 'text') return false
  const at = messageTimeMs(m.created_at)
  return at > 0 && nowMs - at <= RECALL_WINDOW_MS
}

export interface AccountLike {
  id?: string | number | null
  name?: string | null
  avatar?: string | null
}

export function mentionsMe(m: RoomMessageItem, me: AccountLike | null | undefined, nickname = ''): boolean {
  if (!me) return false
  const id = text(me.id)
  const extra = isObject(m.extra) ? m.extra : {}
  if (id) {
    const ids = Array.isArray(extra.mention_account_ids) ? extra.mention_account_ids : []
    if (ids.some((x) => text(x) === id)) return true
    const mentions = Array.isArray(extra.mentions) ? extra.mentions : []
    if (mentions.some((x) => isObject(x) && text(x.account_id) === id)) return true
  }
  const content = text(m.content)
  const name = text(me.name).trim()
  if (name && content.includes(`@${name}`)) return true
  const nick = nickname.trim()
  return Boolean(nick) && content.includes(`@${nick}`)
}

/** Messages that count for the @-banner: unread, from another person, text, naming the account. */
export function atMeCount(list: readonly RoomMessageItem[], me: AccountLike | null | undefined, readSeq: number): number {
  const meId = text(me?.id)
  return list.filter(
    (m) =>
      Number(m.sender_type) === 0 &&
      !isRecalled(m) &&
      (m.kind || 'text') === 'text' &&
      !isOwnMessage(m, meId) &&
      (Number(m.seq) || 0) > readSeq &&
      mentionsMe(m, me, ''),
  ).length
}

/** The newest message from another person that names the account (kind and seq not considered). */
export function latestAtMe(list: readonly RoomMessageItem[], me: AccountLike | null | undefined): RoomMessageItem | null {
  const meId = text(me?.id)
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i]
    if (Number(m.sender_type) === 0 && !isRecalled(m) && !isOwnMessage(m, meId) && mentionsMe(m, me, '')) return m
  }
  return null
}

function lastPathSegment(url: string): string {
  try {
    const path = new URL(url).pathname
    const seg = path.split('/').filter(Boolean).pop() || ''
    return decodeURIComponent(seg)
  } catch {
    return ''
  }
}

/** The message's attachments: files, else extra.files, else the media address of a media message. */
export function roomMessageFiles(m: RoomMessageItem): RoomFile[] {
  if (Array.isArray(m.files) && m.files.length) return m.files
  const extra = isObject(m.extra) ? m.extra : {}
  if (Array.isArray(extra.files) && extra.files.length) return extra.files as RoomFile[]
  const kind = m.kind || 'text'
  const url = text(m.content).trim()
  if (['image', 'file', 'audio', 'video'].includes(kind) && /^https?:\/\//.test(url)) {
    const file: RoomFile = {
      url,
      name: text(extra.name).trim() || lastPathSegment(url) || kind,
      media_kind: kind,
      is_image: kind === 'image',
    }
    const size = Number(extra.size)
    if (typeof extra.size === 'number' && size > 0) file.size = size
    return [file]
  }
  return []
}

/** Normalises attachment records of a service answer: objects with a text url. */
export function normalizeRoomFiles(v: unknown): RoomFile[] {
  if (!Array.isArray(v)) return []
  return v.filter((f): f is RoomFile => isObject(f) && typeof f.url === 'string' && f.url !== '')
}

export interface AgentLike {
  id?: string
  name?: string
  avatar?: string
  agent_type?: string
}

export type FindAgent = (id: string) => AgentLike | null | undefined

export interface SenderContext {
  isDm?: boolean
  dmName?: string
  members?: readonly RoomMemberItem[]
}

export function roomSenderName(m: RoomMessageItem, findAgent: FindAgent, ctx: SenderContext = {}): string {
  const extra = isObject(m.extra) ? m.extra : {}
  if (Number(m.sender_type) === 1) {
    const agent = m.sender_agent_id ? findAgent(text(m.sender_agent_id)) : null
    return text(m.sender_name) || text(extra.agent_name) || text(agent?.name) || '智能体'
  }
  if (ctx.isDm) return text(ctx.dmName) || '未知联系人'
  const member = (ctx.members || []).find((x) => text(x.account_id) !== '' && text(x.account_id) === text(m.sender_account_id))
  if (member) return text(member.remark) || text(member.name) || text(member.email) || '成员'
  return text(m.sender_name) || '成员'
}

/** Tag of an agent's message: "QTV" for DeepSeek or QTV kinds, else "HERMES"; empty for others. */
export function agentTypeTag(m: RoomMessageItem, findAgent: FindAgent): string {
  if (Number(m.sender_type) !== 1) return ''
  const extra = isObject(m.extra) ? m.extra : {}
  const agent = m.sender_agent_id ? findAgent(text(m.sender_agent_id)) : null
  const type = (text(agent?.agent_type) || text(extra.agent_type)).toUpperCase()
  return type.includes('DEEPSEEK') || type.includes('QTV') ? 'QTV' : 'HERMES'
}

/** The id a message quotes, or "". */
export function replyToId(m: RoomMessageItem): string {
  const extra = isObject(m.extra) ? m.extra : {}
  const r = extra.reply_to
  if (typeof r === 'string' || typeof r === 'number') return text(r)
  if (isObject(r)) return text(r.id) || text(r.message_id)
  return ''
}

/** The quote line of a reply: sender and the first 40 characters, or the deleted-message text. */
export function replyQuoteText(
  quoted: RoomMessageItem | undefined,
  meId: string | undefined | null,
  senderName: (m: RoomMessageItem) => string,
): string {
  if (!quoted) return '引用了一条已删除消息'
  const who = isOwnMessage(quoted, meId) ? '我' : senderName(quoted) || '成员'
  const body = Array.from(text(quoted.content).replace(/\s+/g, ' ')).slice(0, 40).join('')
  return `${who}：${body}`
}

const pad2 = (n: number): string => String(n).padStart(2, '0')
const sameDay = (a: Date, b: Date): boolean =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()

/** Whether a time caption stands before `m`, given the message before it. */
export function needsCaption(m: RoomMessageItem, prev: RoomMessageItem | undefined): boolean {
  const at = messageTimeMs(m.created_at)
  if (!at) return false
  if (!prev) return true
  const before = messageTimeMs(prev.created_at)
  if (!before) return true
  return !sameDay(new Date(at), new Date(before)) || Math.abs(at - before) > CAPTION_GAP_MS
}

/** "HH:MM" today, "昨天 HH:MM" yesterday, else "M月D日 HH:MM". */
export function captionText(value: unknown, now: Date): string {
  const d = new Date(messageTimeMs(value))
  const time = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  if (sameDay(d, now)) return time
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
  if (sameDay(d, yesterday)) return `昨天 ${time}`
  return `${d.getMonth() + 1}月${d.getDate()}日 ${time}`
}

/**
 * Index of the first unread message (neither system nor own, seq above the
 * read mark), or -1 when there is no divider (read mark 0 or nothing unread).
 */
export function unreadDividerIndex(list: readonly RoomMessageItem[], lastReadSeq: number, meId: string | undefined | null): number {
  if (!(lastReadSeq > 0)) return -1
  return list.findIndex((m) => !isSystemMessage(m) && !isOwnMessage(m, meId) && (Number(m.seq) || 0) > lastReadSeq)
}

/** The sidebar preview of a message: the attachment name for media kinds, else the text. */
export function roomPreviewOf(m: RoomMessageItem): string | null {
  const kind = m.kind || 'text'
  if (['file', 'image', 'audio', 'video'].includes(kind)) {
    const extra = isObject(m.extra) ? m.extra : {}
    return Array.from(text(extra.name).trim() || text(m.content) || `[${kind}]`).slice(0, 60).join('')
  }
  return text(m.content) ? text(m.content) : null
}

/** Highest non-zero seq of the list, or 0. */
export function newestSeq(list: readonly RoomMessageItem[]): number {
  for (let i = list.length - 1; i >= 0; i--) {
    const s = Number(list[i].seq) || 0
    if (s > 0) return s
  }
  return 0
}
