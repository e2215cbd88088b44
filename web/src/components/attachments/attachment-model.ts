// What a message bubble knows about its attachments: the records read from a
// message, their kinds, the host download each one belongs to, and the texts
// and percentages the page shows. Pure functions; the components keep the
// maps and listen to the host.

import type { DlTask } from '@/types/host'

export type { DlTask }

export const DL_QUEUED = 0
export const DL_DOWNLOADING = 1
export const DL_DOWNLOADED = 2
export const DL_SKIPPED = 3
export const DL_FAILED = 4
export const DL_RECLAIMED = 5

/** Cap of a download the user asked for with a click: 2 GiB. */
export const MANUAL_DOWNLOAD_CAP = 2147483648

export type AttachmentKind = 'image' | 'audio' | 'video' | 'file' | string

/** One attachment of a bubble, read field by field from the message. */
export interface BubbleAttachment {
  url: string
  name: string
  mime: string
  media_kind: string
  is_image: boolean
  size: number | null
  kind: AttachmentKind
}

/** An attachment joined with what the host knows of it. */
export interface ResolvedAttachment extends BubbleAttachment {
  task: DlTask | null
  state: number | null
  localPath: string | null
  effectiveSize: number | null
}

export interface Progress {
  done: number
  total: number
}

type Rec = Record<string, unknown>

const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v)
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v))
const positive = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null)

const IMAGE_EXT = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg']
const AUDIO_EXT = ['mp3', 'wav', 'ogg', 'm4a', 'aac', 'flac']
const VIDEO_EXT = ['mp4', 'webm', 'mov', 'm4v', 'mkv']

/** The URL ends in one of the extensions, or the extension stands right before a "?". */
function hasExtension(url: string, exts: readonly string[]): boolean {
  const lower = url.toLowerCase()
  return exts.some((e) => lower.endsWith(`.${e}`) || lower.includes(`.${e}?`))
}

export function attachmentKind(a: { url: string; mime: string; media_kind: string; is_image: boolean }): AttachmentKind {
  if (a.is_image || a.media_kind === 'image' || a.mime.startsWith('image/') || hasExtension(a.url, IMAGE_EXT)) return 'image'
  if (a.media_kind === 'audio' || a.mime.startsWith('audio/') || hasExtension(a.url, AUDIO_EXT)) return 'audio'
  if (a.media_kind === 'video' || a.mime.startsWith('video/') || hasExtension(a.url, VIDEO_EXT)) return 'video'
  return a.media_kind || 'file'
}

/** Reads one attachment record; null when it has no URL. */
export function readAttachment(raw: unknown): BubbleAttachment | null {
  if (!isRec(raw)) return null
  const url = text(raw.url || raw.image_url).trim()
  if (!url) return null
  const base = {
    url,
    name: text(raw.name).trim() || '附件',
    mime: text(raw.mime || raw.content_type).toLowerCase(),
    media_kind: text(raw.media_kind).toLowerCase(),
    is_image: raw.is_image === true,
    size: positive(raw.size) ?? (typeof raw.size === 'number' && Number.isFinite(raw.size) ? raw.size : null),
  }
  return { ...base, kind: attachmentKind(base) }
}

/** The last segment of a URL's path, URL-decoded ("" when there is none). */
export function lastPathSegment(url: string): string {
  let path: string
  try {
    path = new URL(url).pathname
  } catch {
    path = url.split(/[?#]/)[0] ?? ''
  }
  const seg = path.split('/').filter(Boolean).pop() ?? ''
  try {
    return decodeURIComponent(seg)
  } catch {
    return seg
  }
}

function nonEmptyList(v: unknown): unknown[] | null {
  return Array.isArray(v) && v.length > 0 ? v : null
}

const MEDIA_KINDS = new Set(['image', 'file', 'audio', 'video'])

/**
 * The attachments of a bubble in order, one per URL (the first wins): the
 * given files, else the message's message_info.files, its files, or
 * extra.files; else a media message whose text is the file's URL. None for a
 * recalled message.
 */
export function bubbleAttachments(message: Rec, files?: ReadonlyArray<unknown>): BubbleAttachment[] {
  if (isRecalled(message)) return []
  const info = isRec(message.message_info) ? message.message_info : {}
  const extra = isRec(message.extra) ? message.extra : {}
  const list =
    (files && files.length > 0 ? [...files] : null) ??
    nonEmptyList(info.files) ??
    nonEmptyList(message.files) ??
    nonEmptyList(extra.files)
  let out: BubbleAttachment[] = []
  if (list) {
    out = list.map(readAttachment).filter((a): a is BubbleAttachment => a !== null)
  } else {
    const kind = text(message.kind || message.message_type).trim().toLowerCase()
    const body = text(message.content ?? message.text).trim()
    if (MEDIA_KINDS.has(kind) && /^https?:\/\//i.test(body)) {
      const name = text(extra.name || info.name).trim() || lastPathSegment(body) || kind
      const size = positive(extra.size) ?? positive(info.size)
      const base = { url: body, name, mime: '', media_kind: kind, is_image: kind === 'image', size }
      out = [{ ...base, kind: attachmentKind(base) }]
    }
  }
  const seen = new Set<string>()
  return out.filter((a) => (seen.has(a.url) ? false : (seen.add(a.url), true)))
}

export function isRecalled(message: Rec): boolean {
  const r = message.recalled ?? message.revoked ?? message.is_recalled
  return r === true || r === 1
}

/** The URL without its query and fragment: a signed URL keeps its file when only its signature changes. */
function urlWithoutQuery(url: string): string {
  return url.split(/[?#]/)[0] ?? url
}

/**
 * A file name as the host saves it: the nine characters " * / : < > ? \ |
 * become "_", white space is trimmed at both ends, leading dots go, nothing
 * left gives "file", and the first 60 characters are kept.
 */
export function cleanFileName(name: string): string {
  const s = name.replace(/["*/:<>?\\|]/g, '_').trim().replace(/^\.+/, '')
  return s ? [...s].slice(0, 60).join('') : 'file'
}

/** The cleaned names a finished download is known by: of its address, its name, and its saved file. */
function savedNames(t: DlTask): string[] {
  const names: string[] = []
  const fromUrl = lastPathSegment(t.url)
  if (fromUrl) names.push(cleanFileName(fromUrl))
  if (t.name && t.name.trim()) names.push(cleanFileName(t.name))
  const file = (t.local_path ?? '').split(/[\\/]/).pop() ?? ''
  const prefix = `${t.id}-`
  // A row saved without a name is "{id}-file": that stands for no name at all.
  const saved = file.startsWith(prefix) ? file.slice(prefix.length) : ''
  if (saved && !(saved === 'file' && !t.name)) names.push(saved)
  return names
}

/**
 * The host download of an attachment: the task of its URL; else a finished
 * task of the same address with another query (a re-signed link of the same
 * file); else a finished task whose cleaned file name is exactly the
 * attachment's. A name that only ends with or is the end of another
 * ("port.pdf" and "report.pdf") never binds.
 */
export function findDownload(url: string, tasks: ReadonlyMap<string, DlTask>): DlTask | null {
  const exact = tasks.get(url)
  if (exact) return exact
  const bare = urlWithoutQuery(url)
  const segment = lastPathSegment(bare)
  if (!segment) return null
  for (const t of tasks.values()) {
    if (t.state === DL_DOWNLOADED && urlWithoutQuery(t.url) === bare) return t
  }
  const wanted = cleanFileName(segment)
  for (const t of tasks.values()) {
    if (t.state === DL_DOWNLOADED && savedNames(t).includes(wanted)) return t
  }
  return null
}

/**
 * Joins an attachment with its download. State, local path and size come
 * only from the host's records: a path or state carried by a message is
 * never taken as local.
 */
export function resolveAttachment(a: BubbleAttachment, tasks: ReadonlyMap<string, DlTask>): ResolvedAttachment {
  const task = findDownload(a.url, tasks)
  return {
    ...a,
    task,
    state: task ? task.state : null,
    localPath: task?.local_path || null,
    effectiveSize: positive(task?.size) ?? positive(a.size),
  }
}

/** Images that need a click (downloading, skipped, failed or reclaimed) rather than being shown. */
export function isActionImage(a: ResolvedAttachment): boolean {
  return a.kind === 'image' && a.state !== null && [DL_DOWNLOADING, DL_SKIPPED, DL_FAILED, DL_RECLAIMED].includes(a.state)
}

export function needsManualDownload(state: number | null): boolean {
  return state === DL_SKIPPED || state === DL_FAILED || state === DL_RECLAIMED
}

/** Percent of a download: its progress event, else the task's figures, else 0. */
export function downloadPercent(task: DlTask | null, progress: ReadonlyMap<string, Progress>): number {
  if (!task) return 0
  const p = progress.get(task.id)
  if (p && p.total > 0) return Math.min(100, Math.round((p.done / p.total) * 100))
  if (task.size && task.size > 0) return Math.min(100, Math.round((task.done / task.size) * 100))
  return 0
}

/** The file row's state text. */
export function fileStateText(state: number | null, percent: number): string {
  switch (state) {
    case DL_QUEUED:
    case DL_DOWNLOADING:
      return `下载中 ${percent}%`
    case DL_DOWNLOADED:
      return '已下载'
    case DL_SKIPPED:
      return '未下载（大文件）'
    case DL_FAILED:
      return '下载失败'
    case DL_RECLAIMED:
      return '已清理'
    default:
      return '未下载'
  }
}

/** The text of an image that waits for a click. */
export function imageButtonText(state: number | null): string {
  switch (state) {
    case DL_SKIPPED:
      return '大文件，点击下载'
    case DL_FAILED:
      return '下载失败，重试'
    case DL_RECLAIMED:
      return '已清理，点击重新下载'
    default:
      return ''
  }
}

/** Applies a `dl_progress` event to the tasks (in place) and the progress map. */
export function applyProgress(tasks: Map<string, DlTask>, progress: Map<string, Progress>, ev: { id: string; done: number; total: number }): void {
  progress.set(ev.id, { done: ev.done, total: ev.total })
  for (const [url, t] of tasks) {
    if (t.id !== ev.id) continue
    tasks.set(url, { ...t, done: ev.done, size: ev.total ? ev.total : t.size, state: DL_DOWNLOADING })
  }
}

/** Applies a `dl_done` event to the tasks (in place). */
export function applyDone(tasks: Map<string, DlTask>, ev: { id: string; path: string }): void {
  for (const [url, t] of tasks) {
    if (t.id !== ev.id) continue
    tasks.set(url, { ...t, state: DL_DOWNLOADED, local_path: ev.path, done: t.size ?? t.done })
  }
}

/** The entry a page-started download shows until the host reports. */
export function startedTask(id: string, a: { url: string; name: string; size: number | null; is_image: boolean }, now = Date.now()): DlTask {
  return {
    id,
    url: a.url,
    name: a.name,
    size: a.size && a.size > 0 ? a.size : null,
    done: 0,
    state: DL_DOWNLOADING,
    local_path: null,
    is_image: a.is_image,
    created_at: now,
    downloaded_at: null,
    pinned: false,
  }
}

export function tasksByUrl(list: ReadonlyArray<DlTask>): Map<string, DlTask> {
  const m = new Map<string, DlTask>()
  // The host lists the newest first; the newest task of a URL wins.
  for (const t of list) if (t && typeof t.url === 'string' && !m.has(t.url)) m.set(t.url, t)
  return m
}
