// The @-mention rules of the room composer: which text before the caret
// opens the mention list, how picking a name rewrites the text, and who a
// group's message can mention.
import type { RoomAgentItem, RoomMemberItem } from '@/types/room'
import { memberDisplayName } from './room-detail-controller'

// What `\s` matches in a regular expression, for one UTF-16 code unit.
function isBlank(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13)
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
}
const AT = 0x40
const isWordChar = (c: number): boolean => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95

/**
 * The mention query before the caret, or null when the caret is not in a
 * mention: an "@" at the start or after a character that is neither a word
 * character nor "@", followed by the query (no blank, no "@") up to the caret.
 * Reads the text backwards from the caret only as far as the query reaches,
 * so a long draft costs no more than a short one.
 */
export function mentionQuery(beforeCaret: string): string | null {
  let i = beforeCaret.length
  while (i > 0) {
    const c = beforeCaret.charCodeAt(i - 1)
    if (c === AT || isBlank(c)) break
    i -= 1
  }
  if (i === 0 || beforeCaret.charCodeAt(i - 1) !== AT) return null
  const at = i - 1
  if (at > 0) {
    const prev = beforeCaret.charCodeAt(at - 1)
    if (prev === AT || isWordChar(prev)) return null
  }
  return beforeCaret.slice(i)
}

export interface TextEdit {
  text: string
  caret: number
}

/**
 * Replaces the "@" and the query before the caret with "@name " (keeping the
 * character before the "@"); the caret goes after the blank. Without a
 * mention at the caret, inserts "@name " at the caret.
 */
export function pickMention(text: string, caret: number, name: string): TextEdit {
  const before = text.slice(0, caret)
  const after = text.slice(caret)
  const query = mentionQuery(before)
  const start = query === null ? before.length : before.length - query.length - 1
  const inserted = `@${name} `
  return { text: before.slice(0, start) + inserted + after, caret: start + inserted.length }
}

/** Inserts `piece` at the caret. */
export function insertAtCaret(text: string, caret: number, piece: string): TextEdit {
  return { text: text.slice(0, caret) + piece + text.slice(caret), caret: caret + piece.length }
}

export interface MentionCandidate {
  key: string
  kind: 'human' | 'agent'
  name: string
  avatar: string
  online: boolean
  agentId?: string
}

export function filterCandidates(list: readonly MentionCandidate[], query: string): MentionCandidate[] {
  const q = query.toLowerCase()
  return q ? list.filter((c) => c.name.toLowerCase().includes(q)) : [...list]
}

/** Who a group's message can mention: the other members, then the room's agents. */
export function mentionCandidatesOf(members: readonly RoomMemberItem[], agents: readonly RoomAgentItem[], meId: string): MentionCandidate[] {
  const people = members
    .filter((m) => String(m.account_id ?? '') !== meId)
    .map((m) => ({
      key: `m-${m.id ?? m.account_id}`,
      kind: 'human' as const,
      name: String(m.nickname || memberDisplayName(m)),
      avatar: String(m.avatar ?? ''),
      online: Number(m.status) === 1,
    }))
  const bots = agents.map((a) => ({
    key: `a-${a.id ?? a.agent_id}`,
    kind: 'agent' as const,
    name: String(a.nickname || a.agent_name || '智能体'),
    avatar: String(a.agent_avatar ?? ''),
    online: Number(a.online) === 1,
    agentId: String(a.agent_id ?? ''),
  }))
  return [...people, ...bots]
}
