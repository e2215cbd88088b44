// The signed-in account.
import { apiGet, apiPost, apiUpload } from '@/api/client'
import type { Account } from '@/types/account'

/** GET /account */
export function fetchAccount(): Promise<Account | null | undefined> {
  return apiGet('/account')
}

/** POST /account/name (trimmed) */
export async function updateAccountName(name: string): Promise<void> {
  await apiPost('/account/name', { name: name.trim() })
}

/** POST /account/password; both passwords go exactly as typed. */
export async function changeAccountPassword(oldPassword: string, newPassword: string): Promise<void> {
  await apiPost('/account/password', { old_password: oldPassword, new_password: newPassword })
}

/** POST /account/avatar/upload; the answer must carry the new avatar's address. */
export async function uploadAccountAvatar(file: File): Promise<string> {
  const data = (await apiUpload('/account/avatar/upload', file)) as { avatar?: unknown } | null
  const avatar = typeof data?.avatar === 'string' ? data.avatar : ''
  if (!avatar) throw new Error('上传未返回 avatar')
  return avatar
}
