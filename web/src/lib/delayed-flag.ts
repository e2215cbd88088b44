// Small helpers shared by many views: the delayed loading flag, time labels,
// scroll memory, and agent, contact and room helpers.
import { getCurrentInstance, onBeforeUnmount, ref, unref, watch } from 'vue'
import type { MaybeRef, Ref } from 'vue'
import { Timings } from '@/timings'

// Records the helpers read; every field may be missing.
export interface AgentLike {
  agent_type?: unknown
  status?: unknown
  conversation_count?: unknown
  bot_id?: unknown
}
export interface ContactLike {
  peer_remark?: unknown
  peer_name?: unknown
  title?: unknown
}
export interface RoomLike {
  unread_count?: unknown
  last_message_extra?: unknown
  last_message_preview?: unknown
  member_count?: unknown
  last_message_at?: unknown
}
export interface ScrollRecord {
  top: number
  atBottom: boolean
}

// ---- delayed flag ----

/**
 * A flag that follows `source` (a ref, getter or value) into true only after
 * it has stayed true for `delay` ms, and falls at once with it.
 */
export function useDelayedFlag(source: MaybeRef<unknown> | (() => unknown), delay: number = Timings.delayedFlagMs): Ref<boolean> {
  const flag = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  const clear = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  const read = typeof source === 'function' ? (source as () => unknown) : () => unref(source)
  watch(
    read,
    (on) => {
      clear()
      if (!on) {
        flag.value = false
        return
      }
      timer = setTimeout(() => {
        timer = null
        if (read()) flag.value = true
      }, Math.max(0, Number(delay) || 0))
    },
    { immediate: true },
  )
  if (getCurrentInstance()) onBeforeUnmount(clear)
  return flag
}

// ---- time labels (local time zone) ----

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

// ---- agent, contact and room helpers ----

export function agentKind(record: object | null | undefined): 'qtv' | 'agent' {
  const agent = record as AgentLike | null | undefined
  const type = String(agent?.agent_type ?? '').toLowerCase()
  return type.includes('qtv') || type.includes('deepseek') ? 'qtv' : 'agent'
}

export function agentKindLabel(agent: object | null | undefined): string {
  return agentKind(agent) === 'qtv' ? 'QTV' : 'HERMES'
}

export function agentStatusLine(record: object | null | undefined): string {
  const agent = record as AgentLike | null | undefined
  const state = agent?.status === 1 ? '在线' : '离线'
  const count = agent?.conversation_count
  if (typeof count === 'number' && Number.isFinite(count) && count >= 0) return `${count} 个会话 · ${state}`
  return agent?.bot_id ? state : `${state} · 未配对`
}

export function contactDisplayName(record: object | null | undefined): string {
  const contact = record as ContactLike | null | undefined
  for (const key of ['peer_remark', 'peer_name', 'title'] as const) {
    const v = contact?.[key]
    if (v !== undefined && v !== null && String(v) !== '') return String(v)
  }
  return '未命名联系人'
}

export function isMentioned(record: object | null | undefined, me: { id?: unknown; name?: unknown } | null | undefined): boolean {
  const room = record as RoomLike | null | undefined
  if (!room || !(Number(room.unread_count) > 0) || !me) return false
  const id = me.id === undefined || me.id === null ? '' : String(me.id)
  const extra = room.last_message_extra as { mention_account_ids?: unknown; mentions?: unknown } | null | undefined
  if (id && extra && typeof extra === 'object') {
    const ids = Array.isArray(extra.mention_account_ids) ? extra.mention_account_ids : []
    if (ids.some((x: unknown) => String(x) === id)) return true
    const mentions = Array.isArray(extra.mentions) ? extra.mentions : []
    if (mentions.some((m: { account_id?: unknown } | null) => m && String(m.account_id) === id)) return true
  }
  const name = String(me.name ?? '').trim()
  return Boolean(name) && String(room.last_message_preview ?? '').includes(`@${name}`)
}

export function roomMetaLine(record: object | null | undefined): string {
  const room = record as RoomLike | null | undefined
  const parts = []
  const members = room?.member_count
  if (typeof members === 'number' && members > 0) parts.push(`${members} 人`)
  const time = formatShortTime(room?.last_message_at)
  if (time) parts.push(time)
  return parts.join(' · ')
}

// ---- scroll memory ----

const scrollMemory = new Map()
const trackedKeys = new WeakMap() // element → the key its listener records under
const pendingFrame = new WeakSet()

const isElement = (el: unknown): el is HTMLElement => typeof HTMLElement !== 'undefined' && el instanceof HTMLElement

export function saveScroll(key: string, element: unknown): void {
  if (!isElement(element)) return
  const end = element.scrollHeight - element.clientHeight
  scrollMemory.set(key, { top: element.scrollTop, atBottom: end - element.scrollTop <= 40 })
}

export function readScroll(key: string): ScrollRecord | undefined {
  return scrollMemory.get(key)
}

export function trackScroll(key: string, element: unknown): void {
  if (!isElement(element)) return
  if (!trackedKeys.has(element)) {
    trackedKeys.set(element, key)
    element.addEventListener(
      'scroll',
      () => {
        if (pendingFrame.has(element)) return
        pendingFrame.add(element)
        requestAnimationFrame(() => {
          pendingFrame.delete(element)
          saveScroll(trackedKeys.get(element), element)
        })
      },
      { passive: true },
    )
  }
  saveScroll(key, element)
}

export function restoreScroll(key: string, element: unknown, options: { stickBottom?: boolean } = {}): void {
  const rec = scrollMemory.get(key)
  if (!rec || !isElement(element)) return
  const toEnd = Boolean(options.stickBottom) && rec.atBottom
  const attempt = () => {
    if (toEnd) {
      element.scrollTop = element.scrollHeight
      return element.scrollHeight - element.clientHeight - element.scrollTop <= 2
    }
    if (rec.top > 0 && element.scrollHeight <= element.clientHeight) return false
    element.scrollTop = rec.top
    return Math.abs(element.scrollTop - rec.top) <= 2
  }
  let tries = 0
  const run = () => {
    tries += 1
    if (attempt() || tries >= 3) return
    requestAnimationFrame(run)
  }
  run()
  if (toEnd) setTimeout(() => (element.scrollTop = element.scrollHeight), Timings.scrollLateMs)
}
