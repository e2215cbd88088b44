// A text that clears itself: the toast of a view. A newer text replaces the
// shown one and restarts the time.
import { ref } from 'vue'

export function createTimedText(ms: number) {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | null = null
  function clear() {
    if (timer) clearTimeout(timer)
    timer = null
  }
  function show(value: string) {
    text.value = value
    clear()
    timer = setTimeout(() => {
      text.value = ''
      timer = null
    }, ms)
  }
  return { text, show, clear }
}
