// The signed-in user's access token, in web storage under `bv_token`:
// local storage when remembered, session storage otherwise, never both
// (lib/plain-storage.ts keeps it outside the reactive layer).
import { clearHostToken, setHostToken } from '@/host/bridge'
import { keepStoredToken, readStoredToken, removeStoredTokens } from '@/lib/plain-storage'

export function getToken(): string {
  return readStoredToken()
}

export function hasToken(): boolean {
  return getToken() !== ''
}

/** Stores the token in exactly one place, then hands it to the host. */
export async function saveToken(token: string | null | undefined, remember = true): Promise<void> {
  const value = token === undefined || token === null ? '' : String(token)
  keepStoredToken(value, remember)
  await setHostToken(value)
}

/** Removes every token-like key from both storages and tells the host. */
export async function clearToken(): Promise<void> {
  removeStoredTokens()
  await clearHostToken()
}
