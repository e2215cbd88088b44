// I18n: `t`, the reactive current locale and its switch (stored in `bv.win.locale`).
import { useStoredValue } from '@/composables/use-stored'
import { CATALOGUE } from '@/i18n/catalogue'

export type Locale = 'zh-CN' | 'en-US'
export const LOCALES: readonly Locale[] = Object.freeze(['zh-CN', 'en-US'])
const isLocale = (v: unknown): v is Locale => typeof v === 'string' && (LOCALES as readonly string[]).includes(v)
const STORAGE_KEY = 'bv.win.locale'

export const currentLocale = useStoredValue<Locale>(STORAGE_KEY, 'zh-CN', (v) => (isLocale(v) ? v : 'zh-CN'), (v) => v)

export function setLocale(locale: unknown): void {
  if (isLocale(locale)) currentLocale.value = locale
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
