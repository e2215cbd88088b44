// Keyboard helpers shared by every composer and one-line dialog: Enter sends,
// Shift+Enter breaks the line, and a key that belongs to an input-method
// composition (Chinese and Japanese input) never sends.

export interface SendKeyEvent {
  key?: string
  code?: string
  keyCode?: number
  shiftKey?: boolean
  isComposing?: boolean
  preventDefault?: () => void
}

/** True while the key belongs to an input-method composition. */
export function isImeComposing(e: SendKeyEvent): boolean {
  if (e.isComposing === true) return true
  return e.keyCode === 229 && e.isComposing !== false
}

/** Enter or the keypad's Enter, without Shift, outside a composition. Ctrl, Alt and Meta are not looked at. */
export function isSendEnter(e: SendKeyEvent): boolean {
  const enter = e.key === 'Enter' || e.code === 'NumpadEnter'
  return enter && !e.shiftKey && !isImeComposing(e)
}

/** On a send key: prevents the new line and runs the action. */
export function handleSendEnter(e: SendKeyEvent, action: () => void): void {
  if (!isSendEnter(e)) return
  e.preventDefault?.()
  action()
}
