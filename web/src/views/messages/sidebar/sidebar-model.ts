// The sidebar's list rules: room order, search filters, the group title of a
// new group, and the stored collapse state of its three sections.
import { contactDisplayName } from '@/lib/contact-name'
import { toEpochSeconds } from '@/lib/time-format'
import type { AgentRecord } from '@/types/messages-view'
import type { RoomRecord } from '@/types/room'

/** Rooms of one type, newest message first; equal times keep the list's order. */
export function roomsByTime(rooms: readonly RoomRecord[], type: number): RoomRecord[] {
  return rooms
    .map((room, index) => ({ room, index }))
    .filter((e) => Number(e.room.type) === type)
    .sort((a, b) => toEpochSeconds(b.room.last_message_at) - toEpochSeconds(a.room.last_message_at) || a.index - b.index)
    .map((e) => e.room)
}

const lower = (v: unknown): string => (v === undefined || v === null ? '' : String(v)).toLowerCase()

export interface SidebarLists {
  agents: AgentRecord[]
  groups: RoomRecord[]
  dms: RoomRecord[]
  noMatch: boolean
}

export function filterSidebar(
  search: string,
  agents: readonly AgentRecord[],
  groups: readonly RoomRecord[],
  dms: readonly RoomRecord[],
): SidebarLists {
  const q = search.trim().toLowerCase()
  if (!q) return { agents: [...agents], groups: [...groups], dms: [...dms], noMatch: false }
  const a = agents.filter((x) => lower(x.name).includes(q))
  const g = groups.filter((r) => lower(r.title).includes(q))
  const d = dms.filter(
    (r) => lower(r.peer_remark || r.peer_name || r.title).includes(q) || lower(r.last_message_preview).includes(q),
  )
  return { agents: a, groups: g, dms: d, noMatch: !a.length && !g.length && !d.length }
}

export const GROUP_TITLE_MAX = 64

/** "A、B、C 等 n 人" shortened until it fits 64 characters; the first name cut when nothing fits. */
export function groupTitle(names: readonly string[]): string {
  const n = names.length
  if (!n) return '群聊'
  const len = (s: string): number => Array.from(s).length
  for (const k of [3, 2, 1]) {
    if (k > n) continue
    let t = names.slice(0, k).join('、')
    if (k < n) t += ` 等 ${n} 人`
    if (len(t) <= GROUP_TITLE_MAX) return t
  }
  return Array.from(names[0]).slice(0, GROUP_TITLE_MAX).join('')
}

export interface SectionCollapsed {
  agents: boolean
  groups: boolean
  contacts: boolean
}

export const COLLAPSE_KEY = 'bv.win.sidebar.collapsed'

/** The stored collapse state from its text (null when missing); only boolean values of the three keys count. */
export function parseSectionCollapsed(text: string | null): SectionCollapsed {
  const out: SectionCollapsed = { agents: false, groups: false, contacts: false }
  try {
    const raw: unknown = JSON.parse(text || 'null')
    if (raw && typeof raw === 'object') {
      for (const k of ['agents', 'groups', 'contacts'] as const) {
        const v = (raw as Record<string, unknown>)[k]
        if (typeof v === 'boolean') out[k] = v
      }
    }
  } catch {
    // unreadable: the defaults
  }
  return out
}

/** The stored text of the collapse state. */
export function sectionCollapsedText(state: SectionCollapsed): string {
  return JSON.stringify({ agents: state.agents, groups: state.groups, contacts: state.contacts })
}

export { contactDisplayName }
