// Legibility of the page as drawn: the contrast of every visible text and
// control against what is painted behind it, computed from computed colours,
// every element that spills out of its container horizontally, controls cut
// by their ancestors, sideways scrolling, and text running out of its box.
//
// AUDIT is the body of a function run in the page (Session.script). It
// answers { items, overflow, bright }:
// - items: one per visible text run or control: key (a stable path of the
//   element, the same in both themes), text, ratio (WCAG contrast of the
//   text colour, opacity included, over the layers behind it);
// - overflow: elements whose box (or text) reaches past the left or right
//   edge of the container that holds it, where that container neither
//   scrolls sideways nor ends the line with an ellipsis;
// - bright: in the dark theme, large surfaces painted in a light colour;
// - clipped: controls whose box an ancestor (or the window) cuts, even after
//   scrolling them into view (scroll positions are put back afterwards);
// - sideways: elements that scroll sideways (code blocks and tables of
//   messages may);
// - running: text running past the top or bottom of its own box, text
//   squeezed into a column one character wide, and placeholders wider than
//   their field.
//
// Disabled controls are left out of the contrast rule, as the usual
// accessibility rule leaves out inactive components.

export const AUDIT = String.raw`
const dark = document.documentElement.getAttribute('data-theme') === 'dark'
const BASE = dark ? [10, 15, 22, 1] : [255, 255, 255, 1]

function parse(c) {
  const m = /rgba?\(([^)]+)\)/.exec(c || '')
  if (!m) return null
  const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number)
  return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]
}
function over(top, under) {
  const a = top[3]
  return [top[0] * a + under[0] * (1 - a), top[1] * a + under[1] * (1 - a), top[2] * a + under[2] * (1 - a), 1]
}
function lum(c) {
  const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2])
}
function ratio(a, b) {
  const x = lum(a), y = lum(b)
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
}
// The colours of a gradient, averaged: what a reader sees behind short text.
function gradientColour(img) {
  const stops = [...img.matchAll(/rgba?\([^)]+\)/g)].map((m) => parse(m[0])).filter(Boolean)
  if (!stops.length) return null
  const n = stops.length
  return stops.reduce((s, c) => [s[0] + c[0] / n, s[1] + c[1] / n, s[2] + c[2] / n, s[3] + c[3] / n], [0, 0, 0, 0])
}
function opacityOf(el) {
  let o = 1
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity)
  return o
}
function ownFill(el) {
  const cs = getComputedStyle(el)
  let fill = parse(cs.backgroundColor)
  const g = cs.backgroundImage && cs.backgroundImage.includes('gradient') ? gradientColour(cs.backgroundImage) : null
  if (g) fill = fill && fill[3] > 0 ? over(g, fill) : g
  if (!fill || fill[3] === 0) return null
  const o = Number(cs.opacity)
  return [fill[0], fill[1], fill[2], fill[3] * o]
}
// The colour painted behind a point of el: the layers under it at that
// point (topmost first from elementsFromPoint), composed from the bottom;
// the element's ancestors when the point is covered by something else.
function behind(el, x, y) {
  let layers = []
  const stack = document.elementsFromPoint(x, y)
  const i = stack.indexOf(el)
  if (i >= 0) layers = stack.slice(i)
  else for (let e = el; e; e = e.parentElement) layers.push(e)
  let c = BASE
  for (let k = layers.length - 1; k >= 0; k--) {
    const f = ownFill(layers[k])
    if (f) c = over(f, c)
  }
  return c
}
function visible(el) {
  const r = el.getBoundingClientRect()
  if (r.width < 1 || r.height < 1) return false
  if (r.right <= 0 || r.bottom <= 0 || r.left >= innerWidth || r.top >= innerHeight) return false
  const cs = getComputedStyle(el)
  if (cs.visibility !== 'visible' || cs.display === 'none') return false
  return opacityOf(el) > 0.05
}
function keyOf(el) {
  const parts = []
  for (let e = el; e && e !== document.body; e = e.parentElement) {
    let n = 1
    for (let s = e.previousElementSibling; s; s = s.previousElementSibling) if (s.tagName === e.tagName) n++
    const cls = [...e.classList].filter((c) => !/^(on|active|show|open|hover|focus|unread|sending|busy)$/.test(c)).sort().join('.')
    parts.push(e.tagName.toLowerCase() + (cls ? '.' + cls : '') + ':' + n)
  }
  return parts.reverse().join('>')
}
function disabled(el) {
  return !!el.closest(':disabled, [aria-disabled="true"]')
}
const CONTROL = 'button, input, textarea, select, a[href], [role="button"], [role="switch"], [role="tab"], [role="menuitem"]'
const items = []
const seen = new Set()
function measure(el, text, rect) {
  if (disabled(el)) return
  const cs = getComputedStyle(el)
  const fg = parse(cs.color)
  if (!fg) return
  const x = Math.min(Math.max(rect.left + rect.width / 2, 0), innerWidth - 1)
  const y = Math.min(Math.max(rect.top + rect.height / 2, 0), innerHeight - 1)
  const bg = behind(el, x, y)
  const ink = over([fg[0], fg[1], fg[2], fg[3] * opacityOf(el)], bg)
  const key = keyOf(el)
  if (seen.has(key + '|' + text)) return
  seen.add(key + '|' + text)
  items.push({ key, text: text.slice(0, 40), ratio: Math.round(ratio(ink, bg) * 100) / 100, fg: cs.color, bg: 'rgb(' + bg.slice(0, 3).map(Math.round).join(',') + ')' })
}
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const text = n.nodeValue.trim()
  const el = n.parentElement
  if (!text || !el || el.closest('script, style, svg') || !visible(el)) continue
  const range = document.createRange()
  range.selectNodeContents(n)
  const rect = [...range.getClientRects()].find((r) => r.width >= 1 && r.height >= 1 && r.bottom > 0 && r.top < innerHeight)
  if (rect) measure(el, text, rect)
}
for (const el of document.querySelectorAll(CONTROL)) {
  if (!visible(el)) continue
  if (el.matches('input[type="checkbox"], input[type="radio"], input[type="file"], input[type="range"]')) continue
  const text = el.matches('input, textarea') ? el.value || el.placeholder || '(field)' : (el.textContent || '').trim()
  if (!el.matches('input, textarea') && text) continue // measured with its text
  // A control without text is measured by its icon (drawn in its colour); a
  // switch or a swatch has neither.
  if (!el.matches('input, textarea') && !el.querySelector('svg')) continue
  measure(el, text || el.getAttribute('aria-label') || el.tagName, el.getBoundingClientRect())
}

// Elements spilling out of their container sideways.
function scrollsSideways(el) {
  const o = getComputedStyle(el).overflowX
  return o === 'auto' || o === 'scroll'
}
function clipsWithEllipsis(el) {
  const cs = getComputedStyle(el)
  return cs.overflowX !== 'visible' && cs.textOverflow === 'ellipsis'
}
const overflow = []
function spill(el, box, container) {
  if (!container || container === document.documentElement) return
  for (let c = container; c && c !== document.body; c = c.parentElement) if (scrollsSideways(c)) return
  const r = container.getBoundingClientRect()
  if (r.width < 1 || r.height < 1) return
  const out = Math.max(box.right - r.right, r.left - box.left)
  if (out > 1.5) overflow.push({ key: keyOf(el), text: (el.textContent || '').trim().slice(0, 40), by: Math.round(out), container: keyOf(container) })
}
for (const el of document.body.querySelectorAll('*')) {
  if (el.closest('svg') && el.tagName.toLowerCase() !== 'svg') continue
  if (!visible(el)) continue
  const pos = getComputedStyle(el).position
  const box = el.getBoundingClientRect()
  if (pos === 'fixed') {
    if (box.left < -1.5 || box.right > innerWidth + 1.5) overflow.push({ key: keyOf(el), text: (el.textContent || '').trim().slice(0, 40), by: Math.round(Math.max(box.right - innerWidth, -box.left)), container: 'window' })
    continue
  }
  if (pos === 'absolute') continue // badges and popovers sit where they are put
  if (getComputedStyle(el).display === 'contents') continue
  spill(el, box, el.parentElement)
  // Text that runs past its own element without an ellipsis.
  if (!clipsWithEllipsis(el)) {
    for (const n of el.childNodes) {
      if (n.nodeType !== 3 || !n.nodeValue.trim()) continue
      const range = document.createRange()
      range.selectNodeContents(n)
      for (const tr of range.getClientRects()) {
        if (tr.width < 1) continue
        const out = Math.max(tr.right - box.right, box.left - tr.left)
        if (out > 1.5 && !scrollsSideways(el)) {
          let inScroller = false
          for (let c = el.parentElement; c && c !== document.body; c = c.parentElement) if (scrollsSideways(c)) inScroller = true
          if (!inScroller) overflow.push({ key: keyOf(el), text: n.nodeValue.trim().slice(0, 40), by: Math.round(out), container: 'its own box' })
          break
        }
      }
    }
  }
}

// Light surfaces in the dark theme.
const bright = []
if (dark) {
  for (const el of document.body.querySelectorAll('*')) {
    if (!visible(el) || el.closest('svg, img, video, canvas')) continue
    const r = el.getBoundingClientRect()
    if (r.width < 40 || r.height < 20) continue
    const f = ownFill(el)
    if (!f || f[3] < 0.5) continue
    const c = over(f, behind(el.parentElement || el, r.left + r.width / 2, r.top + r.height / 2))
    if (lum(c) > 0.4) bright.push({ key: keyOf(el), colour: getComputedStyle(el).backgroundColor, text: (el.textContent || '').trim().slice(0, 40) })
  }
}
// Controls an ancestor cuts even when scrolled into view. Ancestors clip
// along an axis whose overflow is not visible: one that scrolls along it (a
// "soft" clip) needs to show as much of the control as it can, one that does
// not (a "hard" clip, and the window) all of it. A fixed control escapes all
// ancestors, an absolutely placed one those inside its containing block.
// Gives null for a control inside a box collapsed on purpose.
function clipOf(el) {
  const all = () => ({ left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity })
  const hard = { left: 0, top: 0, right: innerWidth, bottom: innerHeight }
  const soft = all()
  const cut = (box, axis, inner) => {
    if (axis === 'x') { box.left = Math.max(box.left, inner.left); box.right = Math.min(box.right, inner.right) }
    else { box.top = Math.max(box.top, inner.top); box.bottom = Math.min(box.bottom, inner.bottom) }
  }
  let node = el
  let skipTo = null
  for (;;) {
    const pos = getComputedStyle(node).position
    if (pos === 'fixed') break
    if (pos === 'absolute') skipTo = node.offsetParent
    const parent = node.parentElement
    if (!parent || parent === document.documentElement) break
    node = parent
    if (skipTo) {
      if (node !== skipTo) continue
      skipTo = null
    }
    const cs = getComputedStyle(node)
    if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue
    if (node.clientWidth < 1 || node.clientHeight < 1) return null
    const r = node.getBoundingClientRect()
    const inner = { left: r.left + node.clientLeft, top: r.top + node.clientTop }
    inner.right = inner.left + node.clientWidth
    inner.bottom = inner.top + node.clientHeight
    for (const [axis, o] of [['x', cs.overflowX], ['y', cs.overflowY]]) {
      if (o === 'visible') continue
      cut(o === 'auto' || o === 'scroll' ? soft : hard, axis, inner)
    }
  }
  return { hard, soft }
}
// How far a box r is cut: by the hard clip wholly; by the soft clip as far as
// it shows less of r than it has room for.
function cutBy(r, { hard, soft }) {
  let by = Math.max(hard.left - r.left, hard.top - r.top, r.right - hard.right, r.bottom - hard.bottom)
  const seen = (lo, hi, min, max) => Math.max(0, Math.min(hi, max) - Math.max(lo, min))
  const w = seen(r.left, r.right, soft.left, soft.right)
  const h = seen(r.top, r.bottom, soft.top, soft.bottom)
  by = Math.max(by, Math.min(r.width, soft.right - soft.left) - w, Math.min(r.height, soft.bottom - soft.top) - h)
  return by
}
function shown(el) {
  const r = el.getBoundingClientRect()
  if (r.width < 1 || r.height < 1) return false
  const cs = getComputedStyle(el)
  return cs.visibility === 'visible' && cs.display !== 'none' && opacityOf(el) > 0.05
}
const scrollers = [...document.querySelectorAll('*')].filter((e) => e.scrollTop || e.scrollLeft || e.scrollHeight > e.clientHeight || e.scrollWidth > e.clientWidth)
const positions = scrollers.map((e) => [e, e.scrollTop, e.scrollLeft])
const clipped = []
for (const el of document.querySelectorAll(CONTROL)) {
  if (!shown(el) || el.closest('svg')) continue
  if (el.matches('input[type="checkbox"], input[type="radio"], input[type="file"], input[type="range"]')) continue
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
  const clip = clipOf(el)
  if (!clip) continue
  const by = cutBy(el.getBoundingClientRect(), clip)
  if (by > 2) clipped.push({ key: keyOf(el), text: (el.textContent || el.getAttribute('aria-label') || el.placeholder || '').trim().slice(0, 40), by: Math.round(by) })
}
for (const [e, top, left] of positions) { e.scrollTop = top; e.scrollLeft = left }

// Sideways scrolling, other than for code blocks and tables of messages
// (what stands outside them fits).
const sideways = []
for (const el of [document.scrollingElement, ...document.body.querySelectorAll('*')]) {
  if (!el || el.scrollWidth <= el.clientWidth + 1) continue
  if (el !== document.scrollingElement && !scrollsSideways(el)) continue
  if (el.closest('pre, table')) continue
  const r = el.getBoundingClientRect()
  const left = r.left + el.clientLeft
  const right = left + el.clientWidth
  let by = 0
  const reach = (box) => { by = Math.max(by, box.right - right, left - box.left) }
  for (const d of el.querySelectorAll('*')) {
    if (d.closest('pre, table, svg') || !shown(d)) continue
    reach(d.getBoundingClientRect())
    for (const n of d.childNodes) {
      if (n.nodeType !== 3 || !n.nodeValue.trim()) continue
      const range = document.createRange()
      range.selectNodeContents(n)
      for (const tr of range.getClientRects()) if (tr.width >= 1) reach(tr)
    }
  }
  if (by > 1.5) sideways.push({ key: keyOf(el), by: Math.round(by), text: (el.textContent || '').trim().slice(0, 40) })
}

// Text running past the top or bottom of its own box, and placeholders wider
// than their field.
const running = []
function scrollsDown(el) {
  const o = getComputedStyle(el).overflowY
  return o === 'auto' || o === 'scroll'
}
for (const el of document.body.querySelectorAll('*')) {
  if (!visible(el) || el.closest('svg')) continue
  const cs = getComputedStyle(el)
  if (scrollsDown(el) || cs.webkitLineClamp !== 'none' && cs.webkitLineClamp) continue
  const box = el.getBoundingClientRect()
  for (const n of el.childNodes) {
    if (n.nodeType !== 3 || !n.nodeValue.trim()) continue
    const range = document.createRange()
    range.selectNodeContents(n)
    const rects = [...range.getClientRects()].filter((tr) => tr.width >= 1)
    if (!rects.length) continue
    const top = Math.min(...rects.map((tr) => tr.top))
    const bottom = Math.max(...rects.map((tr) => tr.bottom))
    // Glyph boxes may stand a few pixels past a tight line height.
    const out = Math.max(box.top - top, bottom - box.bottom)
    if (out > Math.max(4, Number.parseFloat(cs.fontSize) * 0.35)) running.push({ key: keyOf(el), text: n.nodeValue.trim().slice(0, 40), by: Math.round(out) })
  }
}
// Text squeezed into a column about one character wide.
for (const el of document.body.querySelectorAll('*')) {
  if (!visible(el) || el.closest('svg')) continue
  const size = Number.parseFloat(getComputedStyle(el).fontSize)
  for (const n of el.childNodes) {
    if (n.nodeType !== 3 || [...n.nodeValue.trim()].length < 3) continue
    const range = document.createRange()
    range.selectNodeContents(n)
    const lines = [...range.getClientRects()].filter((tr) => tr.width >= 1)
    if (lines.length >= 3 && Math.max(...lines.map((tr) => tr.width)) < 1.6 * size)
      running.push({ key: keyOf(el), text: n.nodeValue.trim().slice(0, 40), by: 0, squeezed: true })
  }
}
const ctx = document.createElement('canvas').getContext('2d')
for (const el of document.querySelectorAll('input[placeholder]')) {
  if (!visible(el) || el.value || !el.placeholder) continue
  const cs = getComputedStyle(el)
  ctx.font = cs.font
  const room = el.clientWidth - Number.parseFloat(cs.paddingLeft) - Number.parseFloat(cs.paddingRight)
  const need = ctx.measureText(el.placeholder).width
  if (need > room + 1) running.push({ key: keyOf(el), text: el.placeholder.slice(0, 40), by: Math.round(need - room) })
}
return { items, overflow, bright, clipped, sideways, running }
`

/**
 * Checks one pass. light: a Map key|text -> ratio of the same screen in the
 * light theme (null for the light pass). Gives the failures as lines.
 */
export function judge(result, { dark, light }) {
  const failures = []
  for (const o of result.overflow) failures.push(`overflows ${o.container} by ${o.by}px: ${o.key} "${o.text}"`)
  for (const c of result.clipped) failures.push(`control cut by ${c.by}px even scrolled into view: ${c.key} "${c.text}"`)
  for (const c of result.sideways) failures.push(`scrolls sideways by ${c.by}px: ${c.key} "${c.text}"`)
  for (const r of result.running)
    failures.push(r.squeezed ? `text squeezed into a column one character wide: ${r.key} "${r.text}"` : `text runs ${r.by}px out of its box: ${r.key} "${r.text}"`)
  if (!dark) return failures
  for (const b of result.bright) failures.push(`light surface ${b.colour} in the dark theme: ${b.key} "${b.text}"`)
  for (const it of result.items) {
    if (it.ratio < 3) failures.push(`contrast ${it.ratio}:1 (${it.fg} on ${it.bg}): ${it.key} "${it.text}"`)
    const was = light?.get(`${it.key}|${it.text}`)
    // Text that reads well in the light theme (4.5:1) reads well here too; below
    // that, it never reads worse than it does there.
    if (was !== undefined && it.ratio + 0.05 < Math.min(was, 4.5))
      failures.push(`contrast ${it.ratio}:1 below the light theme's ${was}:1 (${it.fg} on ${it.bg}): ${it.key} "${it.text}"`)
  }
  return failures
}
