// Requests of the profile page: the signed-in account, its name, password and
// avatar. All go with the stored token.
import { apiGet, apiPost, apiUpload } from '@/api/client'

/** The account record as GET /account returns it; the page reads id, name, email and avatar. */
export interface AccountRecord {
  id?: string | number
  name?: string
  email?: string
  avatar?: string
  [key: string]: unknown
}

export async function fetchAccount(): Promise<AccountRecord> {
  return ((await apiGet('/account')) as AccountRecord | null) ?? {}
}

export async function updateAccountName(name: string): Promise<void> {
  await apiPost('/account/name', { name: name.trim() })
}

/** Both passwords go exactly as typed. */
export async function changeAccountPassword(oldPassword: string, newPassword: string): Promise<void> {
  await apiPost('/account/password', { old_password: oldPassword, new_password: newPassword })
}

/** Uploads the avatar image; the answer must carry the new avatar's address. */
export async function uploadAccountAvatar(file: File): Promise<string> {
  const data = (await apiUpload('/account/avatar/upload', file)) as { avatar?: unknown } | null
  const avatar = typeof data?.avatar === 'string' ? data.avatar : ''
  if (!avatar) throw new Error('上传未返回 avatar')
  return avatar
}
