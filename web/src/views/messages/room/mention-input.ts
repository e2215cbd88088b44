// The @-mention rules of the room composer: which text before the caret
// opens the mention list, and how picking a name rewrites the text.

/** The mention query before the caret, or null when the caret is not in a mention. */
export function mentionQuery(beforeCaret: string): string | null {
  const m = /(?:^|[^\w@])@([^\s@]*)$/.exec(beforeCaret) || /^@([^\s@]*)$/.exec(beforeCaret)
  return m ? m[1] : null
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
