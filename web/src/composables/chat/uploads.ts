// useUploads: a composer's pending attachments, uploaded as soon as they are
// picked or pasted. Agent conversations keep one list per thread, rooms one
// list; both hand their list in.
//
// Contract:
// - `addFiles(list, files, kindOf)` adds each file as "uploading" (an image
//   gets a preview object URL) and starts its upload; at `MAX_ATTACHMENTS`
//   it shows "最多 5 个附件" and ignores the rest.
// - An upload ends "done" with the service's URL (and name, when the answer
//   has one), or "error" with the failure's text (else "上传失败"), shown as
//   a toast when the surface asks for it. A failure the sign-out takes
//   leaves the chip "uploading".
// - One upload at a time (`oneAtATime`, the shared-agent page): while an
//   upload of the list runs, picked files are ignored, and of several files
//   only the first is taken; a failed upload leaves the list (its failure is
//   shown as a toast).
// - `remove`, `releaseAll` release the previews they drop.
// Status changes are written through the list's own (reactive) element.
import type { PendingAttachment } from '@/types/conversation'
import { MAX_ATTACHMENTS, failureMessage, randomHex } from './send-rules'

export type AttachmentKind = 'image' | 'file'

export interface UploadsOptions {
  upload: (file: File | Blob, kind: AttachmentKind) => Promise<{ url: string; name?: string }>
  handleUnauthorized: (e: unknown) => boolean
  showToast: (text: string) => void
  /** Whether an upload failure is also shown as a toast. */
  toastFailures: boolean
  /** The name of a file without one. */
  fallbackName: (kind: AttachmentKind) => string
  /** A local attachment id; by default `attachmentId`. */
  newId?: () => string
  /** One upload at a time, a failed one dropped (see the header). */
  oneAtATime?: boolean
}

/** A local attachment id: "f-", the time in milliseconds, "-" and random hexadecimal digits. */
export const attachmentId = (now: () => number = Date.now, random: () => number = Math.random): string => `f-${now()}-${randomHex(8, random)}`

export const imageByType = (f: File | Blob): AttachmentKind => (/^image\//i.test(String(f.type || '')) ? 'image' : 'file')

function releasePreview(p: PendingAttachment): void {
  if (!p.preview) return
  try {
    URL.revokeObjectURL(p.preview)
  } catch {
    // nothing to release
  }
}

export function useUploads(opts: UploadsOptions) {
  const newId = opts.newId ?? (() => attachmentId())

  function drop(list: PendingAttachment[], p: PendingAttachment): void {
    const at = list.indexOf(p)
    if (at < 0) return
    releasePreview(p)
    list.splice(at, 1)
  }

  async function upload(p: PendingAttachment, list?: PendingAttachment[]): Promise<void> {
    p.status = 'uploading'
    p.error = ''
    try {
      const r = await opts.upload(p.file, p.kind)
      p.url = r.url
      if (r.name) p.name = r.name
      p.status = 'done'
    } catch (e) {
      if (opts.handleUnauthorized(e)) return
      p.status = 'error'
      p.error = failureMessage(e, '上传失败')
      if (opts.toastFailures) opts.showToast(p.error)
      if (opts.oneAtATime && list) drop(list, p)
    }
  }

  /** Adds and uploads the files; the answer settles once their uploads have ended. */
  function addFiles(list: PendingAttachment[], files: readonly (File | Blob)[], kindOf: (f: File | Blob) => AttachmentKind): Promise<void> {
    const started: Promise<void>[] = []
    if (opts.oneAtATime && list.some((p) => p.status === 'uploading')) return Promise.resolve()
    for (const file of opts.oneAtATime ? files.slice(0, 1) : files) {
      if (list.length >= MAX_ATTACHMENTS) {
        opts.showToast('最多 5 个附件')
        break
      }
      const kind = kindOf(file)
      let preview = ''
      if (kind === 'image') {
        try {
          preview = URL.createObjectURL(file)
        } catch {
          preview = ''
        }
      }
      const given = (file as { name?: unknown }).name
      const name = typeof given === 'string' && given ? given : opts.fallbackName(kind)
      list.push({ id: newId(), kind, name, file, preview, status: 'uploading', url: '', error: '' })
      started.push(upload(list[list.length - 1] as PendingAttachment, list))
    }
    return Promise.all(started).then(() => undefined)
  }

  function remove(list: PendingAttachment[], id: string): void {
    const at = list.findIndex((p) => p.id === id)
    if (at < 0) return
    releasePreview(list[at] as PendingAttachment)
    list.splice(at, 1)
  }

  function retry(list: readonly PendingAttachment[], id: string): void {
    const p = list.find((x) => x.id === id)
    if (p) void upload(p)
  }

  function releaseAll(list: readonly PendingAttachment[]): void {
    for (const p of list) releasePreview(p)
  }

  return { addFiles, remove, retry, releaseAll }
}
