// Raises the window event that the application frame shows as its toast.
export function showGlobalToast(text: string): void {
  try {
    window.dispatchEvent(new CustomEvent('bv-toast', { detail: text }))
  } catch {
    // ignored
  }
}
