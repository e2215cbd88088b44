// The main window's first frames, as the X server shows them: from the moment
// the window maps, its picture is read again and again (xwd) until stopped,
// and each picture is reduced to the share of black pixels and its most
// common colour. A desktop window shows its own background from its first
// frame: a frame that is mostly black is what a window shows before anything
// was drawn into it.
import assert from 'node:assert/strict'

/** A picture of xwd's format (ZPixmap, 24 or 32 bits a pixel) → {width, height, rgb(x, y)}. */
export function readXwd(buf) {
  const u32 = (i) => buf.readUInt32BE(i * 4)
  const [headerSize, , format, , width, height, , byteOrder, , , , bitsPerPixel, bytesPerLine] = Array.from({ length: 13 }, (_, i) => u32(i))
  const ncolors = u32(19)
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) throw new Error(`xwd: format ${format}, ${bitsPerPixel} bits a pixel`)
  const masks = [u32(14), u32(15), u32(16)]
  const shifts = masks.map((m) => (m ? 31 - Math.clz32(m & -m) : 0))
  const data = headerSize + ncolors * 12
  const bytes = bitsPerPixel / 8
  const rgb = (x, y) => {
    const at = data + y * bytesPerLine + x * bytes
    let v = 0
    if (byteOrder === 0) for (let i = bytes - 1; i >= 0; i--) v = v * 256 + buf[at + i]
    else for (let i = 0; i < bytes; i++) v = v * 256 + buf[at + i]
    return masks.map((m, i) => ((v & m) >>> shifts[i]) & 0xff)
  }
  return { width, height, rgb }
}

/** The share of pure black pixels and the most common colour (every 4th pixel each way). */
export function frameSummary(pic) {
  let black = 0
  let all = 0
  const counts = new Map()
  for (let y = 0; y < pic.height; y += 4) {
    for (let x = 0; x < pic.width; x += 4) {
      const [r, g, b] = pic.rgb(x, y)
      all += 1
      if (r === 0 && g === 0 && b === 0) black += 1
      const key = (r << 16) | (g << 8) | b
      counts.set(key, (counts.get(key) || 0) + 1)
    }
  }
  let top = 0
  let topCount = -1
  for (const [k, n] of counts) if (n > topCount) [top, topCount] = [k, n]
  return { black: all ? black / all : 0, main: [(top >> 16) & 0xff, (top >> 8) & 0xff, top & 0xff] }
}

/** Relative luminance 0..1 of an [r, g, b] colour. */
export const lightness = ([r, g, b]) => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255

/**
 * Starts sampling the program's window on the world's display: waits for a
 * viewable window titled `title` (once the windows listed in `after` are
 * gone), then reads its picture until stop() is called. stop() resolves with the summaries of every frame read.
 */
export function sampleFirstFrames(w, { title = 'Brivane', after = [] } = {}) {
  let stopped = false
  const frames = []
  const windows = async (visible) =>
    (await w.run('xdotool', ['search', ...(visible ? ['--onlyvisible'] : []), '--name', `^${title}$`]).catch(() => '')).split('\n').filter(Boolean)
  const run = (async () => {
    // A new window may take the id of one that is gone: first the old ones go.
    while (!stopped && after.length && (await windows(false)).some((x) => after.includes(x)));
    let id = ''
    while (!stopped && !id) id = (await windows(true))[0] || ''
    while (!stopped && id) {
      const pic = await w.run('xwd', ['-silent', '-id', id], { encoding: 'buffer' }).catch(() => null)
      if (pic && pic.length) frames.push(frameSummary(readXwd(pic)))
      else if (!frames.length) continue
      else break
    }
  })()
  return {
    async stop() {
      stopped = true
      await run
      return frames
    },
  }
}

/** Fails on a frame that is mostly black or mostly of the other theme's lightness. */
export function assertThemeFrames(frames, theme) {
  assert.ok(frames.length > 0, 'the window was sampled')
  const seen = frames.map((f) => `${Math.round(f.black * 100)}%:${f.main}`).join(' ')
  frames.forEach((f, i) => {
    assert.ok(f.black < 0.5, `frame ${i + 1} of ${frames.length} is ${Math.round(f.black * 100)}% black (black share:main colour of each: ${seen})`)
    const light = lightness(f.main) > 0.5
    assert.equal(light, theme === 'light', `frame ${i + 1} of ${frames.length} has the main colour ${f.main} in the ${theme} theme`)
  })
}
