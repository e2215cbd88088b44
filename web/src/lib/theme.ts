// The colour theme: local storage `bv_theme` holds "dark" or "light"; dark
// sets data-theme="dark" on the document's root element, light removes it.
const THEME_KEY = 'bv_theme'

export function storedThemeIsDark(): boolean {
  try {
    return window.localStorage.getItem(THEME_KEY) === 'dark'
  } catch {
    return false
  }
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
  try {
    window.localStorage.setItem(THEME_KEY, dark ? 'dark' : 'light')
  } catch {
    // the theme then holds for this page load only
  }
}
