// The open dialog shells, oldest first: Escape belongs to the last one. And
// the elements of a panel that take the focus with Tab, in document order.

const stack: symbol[] = []

export function pushOpen(id: symbol): void {
  removeOpen(id)
  stack.push(id)
}

export function removeOpen(id: symbol): void {
  const i = stack.indexOf(id)
  if (i >= 0) stack.splice(i, 1)
}

export function isTopmost(id: symbol): boolean {
  return stack[stack.length - 1] === id
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

/** Focusable elements of `root` that are not hidden (by `hidden` or display: none). */
export function focusablesIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden]') && !hiddenByStyle(el, root))
}

function hiddenByStyle(el: HTMLElement, root: HTMLElement): boolean {
  for (let node: HTMLElement | null = el; node && node !== root; node = node.parentElement) {
    if (node.style.display === 'none') return true
  }
  return false
}
