// I18n: `t`, the reactive current locale and its switch (stored in `bv.win.locale`).
import { ref } from 'vue'
import { CATALOGUE } from '@/i18n/catalogue'

export const LOCALES = Object.freeze(['zh-CN', 'en-US'])
const STORAGE_KEY = 'bv.win.locale'

function storedLocale() {
  try {
    const v = window.localStorage.getItem(STORAGE_KEY)
    return LOCALES.includes(v) ? v : 'zh-CN'
  } catch {
    return 'zh-CN'
  }
}

export const currentLocale = ref(storedLocale())

export function setLocale(locale) {
  if (!LOCALES.includes(locale)) return
  currentLocale.value = locale
  try {
    window.localStorage.setItem(STORAGE_KEY, locale)
  } catch {
    // ignored
  }
}

function lookup(catalogue, key) {
  let node = catalogue
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, part)) return undefined
    node = node[part]
  }
  return typeof node === 'string' ? node : undefined
}

export function t(key, params) {
  const k = String(key)
  let text = lookup(CATALOGUE[currentLocale.value], k) ?? lookup(CATALOGUE['zh-CN'], k) ?? k
  if (params && typeof params === 'object') {
    for (const [name, value] of Object.entries(params)) text = text.split(`{${name}}`).join(String(value))
  }
  return text
}
