// Zoom and navigation rules of the image viewer.

export const MIN_ZOOM = 1
export const MAX_ZOOM = 4
const WHEEL_STEP = 0.15

/** One wheel step: down (positive delta) zooms out, anything else zooms in; two decimals, clamped. */
export function wheelZoom(zoom: number, deltaY: number): number {
  const next = zoom + (deltaY > 0 ? -WHEEL_STEP : WHEEL_STEP)
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(next * 100) / 100))
}

/** Double click: back to 1 when zoomed, else 2. */
export function doubleClickZoom(zoom: number): number {
  return zoom > MIN_ZOOM ? MIN_ZOOM : 2
}

export function clampIndex(index: number, count: number): number {
  if (count <= 0) return 0
  return Math.min(count - 1, Math.max(0, Math.trunc(index) || 0))
}
