// useThreadAttachments: the composers' attachments per thread (at most 5
// each), picked through the pane's hidden file inputs or pasted, uploaded at
// once through the shared uploads pipeline; failures are toasted.
// `attachMenuTid` is the thread whose attachment menu is open ("" for none).
import { reactive, ref } from 'vue'
import type { PendingAttachment } from '@/types/conversation'
import { imageByType, useUploads } from '@/composables/chat/uploads'
import type { WorkspaceDeps } from './workspace-deps'

/** Composer attachments per thread: picking, pasting, uploading, removing. */
export function useThreadAttachments(deps: WorkspaceDeps, fileInput?: (kind: 'image' | 'file') => HTMLInputElement | null) {
  const { api } = deps
  const pendingByThread = reactive<Record<string, PendingAttachment[]>>({})
  const attachMenuTid = ref('')
  const opts = { fileInput }
  let pickTarget = ''
  let pendingSeq = 0

  const uploads = useUploads({
    upload: async (file, kind) => (kind === 'image' ? api.uploadImage(file) : api.uploadFile(file)),
    handleUnauthorized: (e) => deps.handleUnauthorized(e),
    showToast: (t) => deps.showToast(t),
    toastFailures: true,
    fallbackName: () => '文件',
    newId: () => `att-${++pendingSeq}`,
  })

  function dropThreadPending(tid: string): void {
    uploads.releaseAll(pendingByThread[tid] ?? [])
    delete pendingByThread[tid]
  }

  function addFiles(tid: string, files: (File | Blob)[], kindOf: (f: File | Blob) => 'image' | 'file'): void {
    if (!pendingByThread[tid]) pendingByThread[tid] = []
    void uploads.addFiles(pendingByThread[tid] as PendingAttachment[], files, kindOf)
  }

  function pickForThread(tid: string, kind: 'image' | 'file'): void {
    pickTarget = tid
    const el = opts.fileInput?.(kind) ?? (document.getElementById(kind === 'image' ? 'bv-agent-pick-image' : 'bv-agent-pick-file') as HTMLInputElement | null)
    attachMenuTid.value = ''
    if (!el) {
      deps.showToast('无法打开文件选择，请重试')
      return
    }
    el.click()
  }

  function onPickFiles(event: Event, kind: 'image' | 'file'): void {
    const input = event.target as HTMLInputElement | null
    const files = input?.files ? Array.from(input.files) : []
    if (input) input.value = ''
    if (!files.length) return
    const tid = pickTarget
    pickTarget = ''
    if (!tid) {
      deps.showToast('请先打开会话再添加附件')
      return
    }
    addFiles(tid, files, (f) => (kind === 'image' || String(f.type).startsWith('image/') ? 'image' : 'file'))
  }

  function pasteFiles(tid: string, files: (File | Blob)[]): void {
    if (!tid || !files?.length) return
    addFiles(tid, files, imageByType)
  }

  function removeThreadPending(tid: string, id: string): void {
    const list = pendingByThread[tid]
    if (list) uploads.remove(list, id)
  }

  function retryThreadPending(tid: string, id: string): void {
    uploads.retry(pendingByThread[tid] ?? [], id)
  }

  function clearAllPending(): void {
    for (const tid of Object.keys(pendingByThread)) dropThreadPending(tid)
  }

  return { pendingByThread, attachMenuTid, dropThreadPending, pickForThread, onPickFiles, pasteFiles, removeThreadPending, retryThreadPending, clearAllPending }
}
