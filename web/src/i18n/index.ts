// I18n: `t`, the reactive current locale and its switch (stored in `bv.win.locale`).
import { ref } from 'vue'
import { CATALOGUE } from '@/i18n/catalogue'

export type Locale = 'zh-CN' | 'en-US'
export const LOCALES: readonly Locale[] = Object.freeze(['zh-CN', 'en-US'])
const isLocale = (v: unknown): v is Locale => typeof v === 'string' && (LOCALES as readonly string[]).includes(v)
const STORAGE_KEY = 'bv.win.locale'

function storedLocale(): Locale {
  try {
    const v = window.localStorage.getItem(STORAGE_KEY)
    return isLocale(v) ? v : 'zh-CN'
  } catch {
    return 'zh-CN'
  }
}

export const currentLocale = ref<Locale>(storedLocale())

export function setLocale(locale: unknown): void {
  if (!isLocale(locale)) return
  currentLocale.value = locale
  try {
    window.localStorage.setItem(STORAGE_KEY, locale)
  } catch {
    // ignored
  }
}

function lookup(catalogue: unknown, key: string): string | undefined {
  let node: unknown = catalogue
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, part)) return undefined
    node = (node as Record<string, unknown>)[part]
  }
  return typeof node === 'string' ? node : undefined
}

export function t(key: string, params?: Record<string, unknown>): string {
  const k = String(key)
  let text = lookup(CATALOGUE[currentLocale.value], k) ?? lookup(CATALOGUE['zh-CN'], k) ?? k
  if (params && typeof params === 'object') {
    for (const [name, value] of Object.entries(params)) text = text.split(`{${name}}`).join(String(value))
  }
  return text
}
