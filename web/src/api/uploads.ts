// Uploads of the composers: one file per multipart request, field "file".
import { apiUpload } from '@/api/client'

const textOf = (v: unknown): string => (v === undefined || v === null ? '' : String(v))

/** POST /upload-files/image; the picture's address. */
export async function uploadImage(file: Blob): Promise<{ url: string }> {
  const data = (await apiUpload('/upload-files/image', file)) as Record<string, unknown> | null
  const url = textOf(data?.image_url)
  if (!url) throw new Error('上传失败')
  return { url }
}

/** POST /upload-files/file; the file's address and, when the service names it, its name. */
export async function uploadFile(file: Blob): Promise<{ url: string; name: string }> {
  const data = (await apiUpload('/upload-files/file', file)) as Record<string, unknown> | null
  const url = textOf(data?.url)
  if (!url) throw new Error('上传失败')
  return { url, name: textOf(data?.name) }
}
