// useToast: the text of one toast, shown through BvToast. `show` sets the text
// and (re)starts its time; once `ms` (or the time given to `show`) has passed
// the text is empty again. A
// toast made inside a component or effect scope stops its timer with it.
import { getCurrentScope, onScopeDispose, ref } from 'vue'

export function useToast(ms: number) {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | null = null
  function clear(): void {
    if (timer) clearTimeout(timer)
    timer = null
  }
  function show(value: string, forMs: number = ms): void {
    text.value = value
    clear()
    timer = setTimeout(() => {
      text.value = ''
      timer = null
    }, forMs)
  }
  /** Hides the toast at once. */
  function hide(): void {
    clear()
    text.value = ''
  }
  if (getCurrentScope()) onScopeDispose(clear)
  return { text, show, clear, hide }
}

export type Toast = ReturnType<typeof useToast>
