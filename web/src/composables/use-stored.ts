// Settings of the page kept in local storage, through VueUse's useStorage:
// the ref reads the key once and writes each change at once, in the key's own
// text form. A missing key or a value outside the form reads as the default;
// nothing is written until the value changes. Without usable storage (or when
// writing fails) the value holds for this page load only.
import { useStorage } from '@vueuse/core'
import type { Ref } from 'vue'

function localStore(): Storage | undefined {
  try {
    return window.localStorage
  } catch {
    return undefined
  }
}

/** A stored text of the given form: `read` maps the stored text (null when missing) to the value. */
export function useStoredValue<T>(key: string, fallback: T, read: (raw: string | null) => T, write: (value: T) => string): Ref<T> {
  return useStorage<T>(key, fallback, localStore(), {
    writeDefaults: false,
    flush: 'sync',
    serializer: { read: (raw) => read(raw), write },
    onError: () => {},
  })
}

/** An on/off setting stored as "1" or "0"; anything but "0" is on when `fallback` is true. */
export function useStoredFlag(key: string, fallback: boolean): Ref<boolean> {
  return useStoredValue(key, fallback, (raw) => (fallback ? raw !== '0' : raw === '1'), (on) => (on ? '1' : '0'))
}

/**
 * Makes every stored ref of `key` read its stored text again, the way a change
 * made in another window reaches it (a fresh start of a setting's module).
 */
export function reloadStored(key: string): void {
  const storage = localStore()
  if (!storage) return
  window.dispatchEvent(new StorageEvent('storage', { key, storageArea: storage, newValue: storage.getItem(key) }))
}
