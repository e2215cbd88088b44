// Text of a tab badge: nothing at 0, the number, or "99+" above 99.
export function badgeLabel(n: unknown): string {
  const v = Number(n) || 0
  if (v <= 0) return ''
  return v > 99 ? '99+' : String(Math.floor(v))
}

/** A counter as a number: a finite number (or numeric text), else 0. */
export function asCount(v: unknown): number {
  const n = Number(v)
  return typeof v !== 'boolean' && v !== null && v !== '' && Number.isFinite(n) ? n : 0
}
