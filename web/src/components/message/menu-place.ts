// Keeps a context menu 8 px inside the window: past the right edge it moves
// left, past the bottom it opens above the pointer, and never above 8 px.
export const MENU_MARGIN = 8

export interface MenuBox {
  x: number
  y: number
}

export function placeMenu(pointer: MenuBox, menu: { width: number; height: number }, win: { width: number; height: number }): MenuBox {
  let { x, y } = pointer
  if (x + menu.width > win.width - MENU_MARGIN) x = Math.max(MENU_MARGIN, win.width - menu.width - MENU_MARGIN)
  if (y + menu.height > win.height - MENU_MARGIN) y = Math.max(MENU_MARGIN, pointer.y - menu.height)
  if (y < MENU_MARGIN) y = MENU_MARGIN
  return { x, y }
}
