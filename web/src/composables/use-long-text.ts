// useLongText: what a bubble draws of a message text. A text over
// LONG_TEXT_CHARS is drawn folded (its head and "…") with `folded` true until
// `toggle` opens it whole; `toggle` folds it again. The source is read through
// a getter, so a text that grows (a streaming reply) folds once it passes the
// limit. `total` is the whole text's length, for the toggle's label.
import { computed, ref } from 'vue'
import { foldLongText } from '@/lib/long-text'

export function useLongText(source: () => string) {
  const open = ref(false)
  const head = computed(() => foldLongText(source()))
  const folded = computed(() => head.value !== null && !open.value)
  const long = computed(() => head.value !== null)
  const shown = computed(() => (folded.value ? `${head.value}…` : source()))
  const total = computed(() => source().length)
  function toggle(): void {
    open.value = !open.value
  }
  return { shown, folded, long, total, toggle }
}

/** The label of the fold toggle. */
export function longTextLabel(folded: boolean, total: number): string {
  return folded ? `展开全文（共 ${total} 字）` : '收起'
}
