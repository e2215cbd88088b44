// Scroll memory: the scroll position of a list kept under a key for the
// life of the page, so that a list shown again opens where it was left.
import { Timings } from '@/timings'

export interface ScrollRecord {
  top: number
  atBottom: boolean
}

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
