// The few values the page keeps in web storage outside the reactive layer;
// every other setting goes through composables/use-stored.ts (VueUse's
// useStorage). Each stays a plain read at the moment it is needed:
// - `bv_token`: the access token is a secret and must never sit in reactive
//   state (dev tools, watchers); it lives in local storage when remembered,
//   session storage otherwise, and sign-out sweeps every token-like key of both.
// - `bv_log_level`: read when a logger is built, which happens before the app
//   (and with it any reactive scope) exists.
// - `bv_device_id`: read and written by sign-in only, which runs outside any
//   component; the id is never shown.
// - `bv_me`: the cached account record; AppStore.me is its reactive form and
//   the cache is written only at chosen moments, not on every change of `me`.
// Every access tolerates missing or failing storage (private modes, quota).

const TOKEN_KEY = 'bv_token'
const LOG_LEVEL_KEY = 'bv_log_level'
const DEVICE_KEY = 'bv_device_id'
const ME_KEY = 'bv_me'

type Area = 'local' | 'session'

function area(which: Area): Storage | null {
  try {
    return (which === 'local' ? window.localStorage : window.sessionStorage) ?? null
  } catch {
    return null
  }
}

function get(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null
  } catch {
    return null
  }
}

function set(which: Area, key: string, value: string): void {
  try {
    area(which)?.setItem(key, value)
  } catch {
    // the value then holds for this page load only (or not at all)
  }
}

function remove(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key)
  } catch {
    // ignored
  }
}

/** The stored token: local storage first, then session storage; "" when none. */
export function readStoredToken(): string {
  return get('local', TOKEN_KEY) || get('session', TOKEN_KEY) || ''
}

/** Keeps the token in exactly one area: local storage when remembered, else session storage. */
export function keepStoredToken(value: string, remember: boolean): void {
  const [keep, drop]: Area[] = remember ? ['local', 'session'] : ['session', 'local']
  try {
    area(keep)?.setItem(TOKEN_KEY, value)
    area(drop)?.removeItem(TOKEN_KEY)
  } catch {
    // storage failures are ignored; the other area keeps what it had
  }
}

function removeTokenKeys(which: Area): void {
  const storage = area(which)
  if (!storage) return
  try {
    storage.removeItem(TOKEN_KEY)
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

/** Removes `bv_token` and every other key whose name contains "token" from both areas. */
export function removeStoredTokens(): void {
  removeTokenKeys('local')
  removeTokenKeys('session')
}

/** The stored log level as written (lower-cased); "" when none. */
export function readStoredLogLevel(): string {
  return String(get('local', LOG_LEVEL_KEY) || '').toLowerCase()
}

/** The stored device id, trimmed; "" when missing or blank. */
export function readStoredDeviceId(): string {
  return (get('local', DEVICE_KEY) || '').trim()
}

export function storeDeviceId(id: string): void {
  set('local', DEVICE_KEY, id)
}

/** The cached account record as stored (JSON text), or null. */
export function readCachedAccountText(): string | null {
  return get('local', ME_KEY)
}

export function storeCachedAccountText(json: string): void {
  set('local', ME_KEY, json)
}

export function removeCachedAccountText(): void {
  remove('local', ME_KEY)
}
