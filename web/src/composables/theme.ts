// The colour theme: local storage `bv_theme` holds "dark" or "light"; dark
// sets data-theme="dark" on the document's root element, light removes it.
// A storage failure leaves the theme for this page load only.
import { useStoredValue } from '@/composables/use-stored'

const THEME_KEY = 'bv_theme'
const storedTheme = useStoredValue<'dark' | 'light'>(THEME_KEY, 'light', (v) => (v === 'dark' ? 'dark' : 'light'), (v) => v)

export function storedThemeIsDark(): boolean {
  return storedTheme.value === 'dark'
}

/** The attribute for a theme, without touching storage. */
function setThemeAttribute(dark: boolean): void {
  const root = document.documentElement
  if (dark) root.setAttribute('data-theme', 'dark')
  else root.removeAttribute('data-theme')
}

/** At start: the stored theme, as stored. */
export function applyStoredTheme(): void {
  setThemeAttribute(storedThemeIsDark())
}

/** Applies the theme and writes it back to storage (a storage failure is ignored). */
export function applyTheme(dark: boolean): void {
  setThemeAttribute(dark)
  storedTheme.value = dark ? 'dark' : 'light'
}
