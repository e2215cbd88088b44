// Time labels of lists and rows (local time zone): epoch seconds from the
// service's values, the short time of a row and the relative time of a
// request.

export function toEpochSeconds(value: unknown): number {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return 0
  const n = Number(value)
  if (!Number.isFinite(n) || n <= 0) return 0
  return n > 1e12 ? Math.floor(n / 1000) : Math.floor(n)
}

const pad2 = (n: number): string => String(n).padStart(2, '0')
const sameDay = (a: Date, b: Date): boolean => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
const hhmm = (d: Date): string => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`
const monthDay = (d: Date): string => `${d.getMonth() + 1}/${d.getDate()}`

export function formatShortTime(value: unknown, now: Date = new Date()): string {
  const secs = toEpochSeconds(value)
  if (!secs) return ''
  const d = new Date(secs * 1000)
  return sameDay(d, now) ? hhmm(d) : monthDay(d)
}

export function formatRelativeTime(value: unknown, now: Date = new Date()): string {
  const secs = toEpochSeconds(value)
  if (!secs) return ''
  const d = new Date(secs * 1000)
  const age = Math.max(0, Math.floor(now.getTime() / 1000) - secs)
  if (age < 60) return '刚刚'
  if (age < 3600) return `${Math.floor(age / 60)} 分钟前`
  if (sameDay(d, now)) return hhmm(d)
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
  if (sameDay(d, yesterday)) return '昨天'
  if (age < 7 * 86400) return `${Math.floor(age / 86400)} 天前`
  return monthDay(d)
}
