// useComposerMentions: the room composer's @-mention list: opened by an "@"
// before the caret (or the "@" button), filtered as the name is typed, moved
// with the arrow keys, picked with Enter or a click (an agent picked is also
// assigned), closed with Escape. A key of an input-method composition never
// picks.
import { computed, nextTick, ref, type Ref } from 'vue'
import { isImeComposing } from '@/lib/keyboard'
import { filterCandidates, insertAtCaret, mentionQuery, pickMention, type MentionCandidate } from './mention-input'

export interface ComposerMentionsParts {
  draft: Ref<string>
  area: Ref<HTMLTextAreaElement | null>
  mentionList: Ref<HTMLElement | null>
  candidates: () => MentionCandidate[]
  enabled: () => boolean
  /** Assigns an agent that was mentioned. */
  addAgent: (id: string) => void
}

export function useComposerMentions(parts: ComposerMentionsParts) {
  const mentionOpen = ref(false)
  const mentionQ = ref('')
  const activeRow = ref(0)
  const mentionRows = computed(() => filterCandidates(parts.candidates(), mentionQ.value))

  function caret(): number {
    return parts.area.value?.selectionStart ?? parts.draft.value.length
  }

  function refreshMention(): void {
    if (!parts.enabled()) return
    const q = mentionQuery(parts.draft.value.slice(0, caret()))
    if (q === null) {
      mentionOpen.value = false
      mentionQ.value = ''
      return
    }
    if (q !== mentionQ.value || !mentionOpen.value) activeRow.value = 0
    mentionQ.value = q
    mentionOpen.value = true
  }

  async function setText(text: string, at: number): Promise<void> {
    parts.draft.value = text
    await nextTick()
    parts.area.value?.focus()
    parts.area.value?.setSelectionRange(at, at)
  }

  function pick(c: MentionCandidate): void {
    const edit = pickMention(parts.draft.value, caret(), c.name)
    if (c.kind === 'agent' && c.agentId) parts.addAgent(c.agentId)
    mentionOpen.value = false
    mentionQ.value = ''
    void setText(edit.text, edit.caret)
  }

  function insertMention(name: string, agentId?: string): void {
    const edit = insertAtCaret(parts.draft.value, caret(), `@${name} `)
    if (agentId) parts.addAgent(agentId)
    mentionOpen.value = false
    void setText(edit.text, edit.caret)
  }

  async function atButton(): Promise<void> {
    if (mentionQuery(parts.draft.value.slice(0, caret())) === null) {
      const edit = insertAtCaret(parts.draft.value, caret(), '@')
      await setText(edit.text, edit.caret)
    } else {
      parts.area.value?.focus()
    }
    refreshMention()
  }

  async function scrollActiveIntoView(): Promise<void> {
    await nextTick()
    const el = parts.mentionList.value?.querySelector('.mention-row.active')
    if (el && 'scrollIntoView' in el) el.scrollIntoView({ block: 'nearest' })
  }


  /** The list's own keys while it is open: answers whether the key was taken. */
  function onMentionKey(e: KeyboardEvent): boolean {
    if (mentionOpen.value && mentionRows.value.length) {
      const n = mentionRows.value.length
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault()
        activeRow.value = (activeRow.value + (e.key === 'ArrowDown' ? 1 : n - 1)) % n
        void scrollActiveIntoView()
        return true
      }
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault()
        if (!isImeComposing(e)) pick(mentionRows.value[activeRow.value])
        return true
      }
      if (e.key === 'Escape') {
        e.preventDefault()
        e.stopPropagation()
        mentionOpen.value = false
        return true
      }
    }
    return false
  }

  return { mentionOpen, activeRow, mentionRows, caret, refreshMention, pick, insertMention, atButton, onMentionKey }
}
