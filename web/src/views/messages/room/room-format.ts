// Local time of the room cards: "YYYY-MM-DD HH:MM", or "—" when unknown.
import { toEpochSeconds } from '@/lib/time-format'

const pad2 = (n: number): string => String(n).padStart(2, '0')

export function formatJoinTime(value: unknown): string {
  const secs = toEpochSeconds(value)
  if (!secs) return '—'
  const d = new Date(secs * 1000)
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`
}
