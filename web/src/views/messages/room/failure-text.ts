// The text a view shows for a failure: its message, else a fixed fallback.
export function failureText(e: unknown, fallback = ''): string {
  if (e && typeof e === 'object' && 'message' in e) {
    const m = (e as { message: unknown }).message
    if (m !== undefined && m !== null && String(m) !== '') return String(m)
  }
  return fallback
}
