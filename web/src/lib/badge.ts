// Text of a tab badge: nothing at 0, the number, or "99+" above 99.
export function badgeLabel(n: unknown): string {
  const v = Number(n) || 0
  if (v <= 0) return ''
  return v > 99 ? '99+' : String(Math.floor(v))
}
