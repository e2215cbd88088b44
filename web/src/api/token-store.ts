// The signed-in user's access token, in web storage under `bv_token`:
// local storage when remembered, session storage otherwise, never both.
import { clearHostToken, setHostToken } from '@/host/bridge'

const KEY = 'bv_token'

function read(storage: Storage): string {
  try {
    return storage.getItem(KEY) || ''
  } catch {
    return ''
  }
}

export function getToken(): string {
  try {
    return read(window.localStorage) || read(window.sessionStorage) || ''
  } catch {
    return ''
  }
}

export function hasToken(): boolean {
  return getToken() !== ''
}

/** Stores the token in exactly one place, then hands it to the host. */
export async function saveToken(token: string | null | undefined, remember = true): Promise<void> {
  const value = token === undefined || token === null ? '' : String(token)
  try {
    const [keep, drop] = remember
      ? [window.localStorage, window.sessionStorage]
      : [window.sessionStorage, window.localStorage]
    keep.setItem(KEY, value)
    drop.removeItem(KEY)
  } catch {
    // storage failures are ignored
  }
  await setHostToken(value)
}

function removeTokenKeys(storage: Storage): void {
  try {
    storage.removeItem(KEY)
    const names: string[] = []
    for (let i = 0; i < storage.length; i++) {
      const name = storage.key(i)
      if (name !== null && name.toLowerCase().includes('token')) names.push(name)
    }
    for (const name of names) storage.removeItem(name)
  } catch {
    // storage failures are ignored
  }
}

/** Removes every token-like key from both storages and tells the host. */
export async function clearToken(): Promise<void> {
  try {
    removeTokenKeys(window.localStorage)
  } catch {
    // no storage
  }
  try {
    removeTokenKeys(window.sessionStorage)
  } catch {
    // no storage
  }
  await clearHostToken()
}
