// Signalling a room message while the window is hidden: the title count with
// its flash, and the short beep.
import type { RoomMessageItem } from '@/types/room'
import { isOwnMessage, isRecalled, isSystemMessage } from './room-messages'

export const TITLE_FLASH_MS = 900

/** Own, recalled and system messages never signal, nor anything while the window is visible. */
export function shouldSignal(m: RoomMessageItem, meId: string | null | undefined, documentVisible: boolean): boolean {
  if (documentVisible) return false
  return !isOwnMessage(m, meId) && !isRecalled(m) && !isSystemMessage(m)
}

export interface TitleTarget {
  title: string
}

/**
 * The window title's unread count: the title alternates every 900 ms between
 * "[n] base" and the base title until `stop`.
 */
export function createTitleFlash(target: TitleTarget | null) {
  const base = target ? target.title : 'Brivane'
  let count = 0
  let timer: ReturnType<typeof setInterval> | null = null
  let marked = false
  const show = (on: boolean): void => {
    marked = on
    if (target) target.title = on ? `[${count}] ${base}` : base
  }
  return {
    base,
    /** Adds one to the count and starts the flash when it is not running. */
    bump(): void {
      count += 1
      if (timer !== null) return
      show(true)
      timer = setInterval(() => show(!marked), TITLE_FLASH_MS)
    },
    stop(): void {
      if (timer !== null) clearInterval(timer)
      timer = null
      count = 0
      show(false)
    },
    get count(): number {
      return count
    },
    get running(): boolean {
      return timer !== null
    },
  }
}

export type TitleFlash = ReturnType<typeof createTitleFlash>

type AudioCtor = new () => AudioContext

/** A sine tone of 880 Hz, quiet and short; nothing when audio is unavailable. */
export function playBeep(win: { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor } = window as never): void {
  try {
    const Ctor = win.AudioContext || win.webkitAudioContext
    if (!Ctor) return
    const ctx = new Ctor()
    const osc = ctx.createOscillator()
    const gain = ctx.createGain()
    osc.type = 'sine'
    osc.frequency.value = 880
    gain.gain.value = 0.04
    osc.connect(gain)
    gain.connect(ctx.destination)
    const t = ctx.currentTime
    gain.gain.setValueAtTime(0.04, t)
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.18)
    osc.start(t)
    osc.stop(t + 0.2)
    setTimeout(() => {
      ctx.close().catch(() => {})
    }, 300)
  } catch {
    // no audio
  }
}
