// useDelayedFlag: a loading flag that shows only once the wait has lasted.
import { getCurrentInstance, onBeforeUnmount, ref, unref, watch } from 'vue'
import type { MaybeRef, Ref } from 'vue'
import { Timings } from '@/timings'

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
