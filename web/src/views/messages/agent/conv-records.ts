// Record mappings of agent conversations: service messages, stored rows of
// the host's message cache and the page's ConvMessage, the merge of a local
// page with the service's answer, and the small worker pool of the loads.
// Pure functions; nothing here touches the store or the network.
import type {
  ConvAttachment,
  ConvMessage,
  ConvMessageInfo,
  ConvMsgDto,
  Conversation,
  MessageRow,
  ServiceConvMessage,
} from '@/types/conversation'

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp|svg)(\?|$)/i
const AUDIO_EXT = /\.(mp3|wav|ogg|m4a|aac|flac)(\?|$)/i
const VIDEO_EXT = /\.(mp4|webm|mov|m4v)(\?|$)/i

export const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/** Whole seconds of a time in seconds or milliseconds (above 10^12); 0 when not a number. */
export function secondsOf(v: unknown): number {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return 0
  const n = Number(v)
  if (!Number.isFinite(n)) return 0
  return n > 1e12 ? Math.floor(n / 1000) : Math.floor(n)
}

/** Any attachment list → the page's attachments; elements without a URL are dropped. */
export function normalizeFiles(list: unknown): ConvAttachment[] {
  if (!Array.isArray(list)) return []
  const out: ConvAttachment[] = []
  for (const f of list) {
    if (!isRecord(f)) continue
    const url = text(f.url)
    if (!url) continue
    const name = text(f.name) || '文件'
    const mime = text(f.mime).toLowerCase()
    let kind = text(f.media_kind ?? f.mediaKind).toLowerCase()
    if (!kind || kind === 'file') {
      if (f.is_image === true || mime.startsWith('image/') || IMAGE_EXT.test(url) || IMAGE_EXT.test(name)) kind = 'image'
      else if (mime.startsWith('audio/') || AUDIO_EXT.test(url) || AUDIO_EXT.test(name)) kind = 'audio'
      else if (mime.startsWith('video/') || VIDEO_EXT.test(url) || VIDEO_EXT.test(name)) kind = 'video'
      else kind = 'file'
    }
    const a: ConvAttachment = { url, name, media_kind: kind, is_image: kind === 'image' || f.is_image === true }
    if (f.size !== undefined) a.size = f.size
    if (f.mime !== undefined) a.mime = f.mime
    out.push(a)
  }
  return out
}

/**
 * The service's role values as the page's roles. "user" is always the
 * signed-in person; the numeric form 1 is the agent and 2 the system.
 */
export function normalizeRole(v: unknown): string {
  const r = text(v).trim().toLowerCase()
  if (r === '1' || r === 'assistant' || r === 'agent' || r === 'ai') return 'assistant'
  if (r === '2' || r === 'system') return 'system'
  if (r === '0' || r === 'user' || r === 'human' || r === '') return 'user'
  return r
}

/** A service message as the page's message. */
export function normalizeDmMessage(m: ServiceConvMessage): ConvMessage {
  const src = isRecord(m) ? m : {}
  const info: ConvMessageInfo = isRecord(src.message_info) ? { ...(src.message_info as ConvMessageInfo) } : {}
  const rawFiles = info.files !== undefined ? info.files : src.files
  info.files = normalizeFiles(rawFiles)
  const out = { ...src } as ConvMessage
  delete out.files
  out.message_info = info
  out.message_role = normalizeRole(src.message_role)
  out.message_content = text(src.message_content)
  if (out.id === undefined || out.id === null || out.id === '') out.id = text(src.message_id)
  else out.id = text(out.id)
  if (src.message_id !== undefined && src.message_id !== null) out.message_id = text(src.message_id)
  out._streaming = false
  return out
}

function parseObject(json: unknown): Record<string, unknown> | null {
  if (typeof json !== 'string' || !json) return null
  try {
    const v: unknown = JSON.parse(json)
    return isRecord(v) ? v : null
  } catch {
    return null
  }
}

/** A stored row of the host's message cache as the page's message. */
export function rowToConvMessage(row: Partial<MessageRow> & { id: string }): ConvMessage {
  const created = Math.floor(Number(row.created_at) / 1000)
  return {
    id: text(row.id),
    message_id: text(row.id),
    message_role: row.role === 1 ? 'assistant' : row.role === 2 ? 'system' : 'user',
    message_content: text(row.content),
    message_info: (parseObject(row.extra_json) ?? {}) as ConvMessageInfo,
    created_at: Number.isFinite(created) ? created : 0,
    seq: Number(row.seq) || 0,
    kind: text(row.kind) || 'text',
    _streaming: false,
  }
}

/** The key of a message: its message_id, else its id, as text. */
export function messageKey(m: { id?: unknown; message_id?: unknown } | null | undefined): string {
  if (!m) return ''
  return text(m.message_id) || text(m.id)
}

/** The page's message as the host stores it; null for a message that must not be stored. */
export function toConvMsgDto(m: ConvMessage, conv: Conversation): ConvMsgDto | null {
  if (m._streaming === true) return null
  const id = messageKey(m).trim()
  if (!id) return null
  const role = m.message_role === 'assistant' ? 1 : m.message_role === 'system' ? 2 : 0
  return {
    id,
    agent_id: conv.agent_id ? text(conv.agent_id) : null,
    conversation_id: text(conv.id) || text(conv.thread_id),
    thread_id: conv.thread_id ? text(conv.thread_id) : null,
    role,
    kind: text(m.message_type) || text(m.kind) || 'text',
    content: text(m.message_content),
    extra_json: m.message_info === undefined || m.message_info === null ? null : JSON.stringify(m.message_info),
    seq: Number(m.seq) || 0,
    created_at: Number(m.created_at) || 0,
  }
}

/** The messages to hand to the host: not streaming, with an id. */
export function toIngestList(list: ConvMessage[], conv: Conversation): ConvMsgDto[] {
  const out: ConvMsgDto[] = []
  for (const m of list) {
    const dto = toConvMsgDto(m, conv)
    if (dto) out.push(dto)
  }
  return out
}

/** The id of a conversation in service paths and host commands. */
export function conversationIdOf(conv: Conversation | null | undefined): string {
  return text(conv?.id) || text(conv?.thread_id)
}

export interface MergeResult {
  list: ConvMessage[]
  keptLocal: number
}

/**
 * Merges a local page with the service's answer. The service wins for every
 * message it returned; local messages it lacks survive (messages the page
 * sent and not yet confirmed, failed ones), except live replies ("sse-") that
 * finished or that the service already answered with a newer reply.
 */
export function mergeConvMessagesDetailed(local: ConvMessage[], fresh: ConvMessage[]): MergeResult {
  const freshKeys = new Set<string>()
  let newestReply = 0
  for (const m of fresh) {
    const key = messageKey(m)
    if (!key) continue
    freshKeys.add(key)
    if (m.message_role === 'assistant') newestReply = Math.max(newestReply, secondsOf(m.created_at))
  }
  const byKey = new Map<string, number>()
  const out: ConvMessage[] = []
  let keptLocal = 0
  for (const m of local) {
    const key = messageKey(m)
    if (!key || byKey.has(key)) continue
    if (key.startsWith('sse-')) {
      if (m._streaming !== true) continue
      if (newestReply !== 0 && !(secondsOf(m.created_at) > newestReply)) continue
    } else {
      if (freshKeys.has(key)) continue
      keptLocal += 1
    }
    byKey.set(key, out.length)
    out.push(m)
  }
  const fromFresh = new Set<number>()
  for (const m of fresh) {
    const key = messageKey(m)
    if (!key) continue
    const at = byKey.get(key)
    if (at === undefined) {
      byKey.set(key, out.length)
      fromFresh.add(out.length)
      out.push(m)
    } else if (fromFresh.has(at)) {
      out[at] = m
    } else {
      out[at] = { ...out[at], ...m, _pending: false, _failed: false, _streaming: false }
      fromFresh.add(at)
    }
  }
  const order = out.map((m, i) => ({ m, i, t: secondsOf(m.created_at) }))
  order.sort((a, b) => a.t - b.t || a.i - b.i)
  return { list: order.map((x) => x.m), keptLocal }
}

export function mergeConvMessages(local: ConvMessage[], fresh: ConvMessage[]): ConvMessage[] {
  return mergeConvMessagesDetailed(local, fresh).list
}

/**
 * Runs task over all items with at most `limit` running at once. Rejects
 * with the first error a task throws, so tasks catch their own errors.
 */
export async function mapPool<T>(items: readonly T[], limit: number, task: (item: T, index: number) => Promise<unknown>): Promise<void> {
  let next = 0
  const workers = Math.min(Math.max(1, Math.floor(limit) || 1), Math.max(1, items.length))
  const work = async (): Promise<void> => {
    while (next < items.length) {
      const i = next++
      await task(items[i] as T, i)
    }
  }
  await Promise.all(Array.from({ length: workers }, work))
}
