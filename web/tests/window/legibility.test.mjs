// Legibility of the views in the real window, in both themes, at the
// default size (1280x900) and the smallest the window allows (960x600):
// every visible text and control keeps 3:1 against what is painted behind it
// in the dark theme and never reads worse there than in the light theme (up
// to 4.5:1), the dark theme paints no light surfaces, nothing spills out of
// its container sideways or scrolls sideways, no control is cut by its
// container where scrolling cannot bring it into view, no text runs out of
// its box, and pending inline approvals leave the message list and the text
// area in view. First the main screens over the demo data, then every list
// of the views with none, one and more items than the window holds, named
// with 64 characters without a space and with 32 Han characters. Each data
// set is seeded once and walked at both sizes in the same program run.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { LONG_HAN, LONG_LATIN, fillLists, listScreens, prepare, screens, tour } from './lib/legibility-tour.mjs'
import { inWorld } from './lib/world.mjs'

const SIZES = [
  [1280, 900],
  [960, 600],
]
// More items than 960x600 shows of any list.
const MANY = 14
const SETS = [
  ['none', 0, []],
  ['one', 1, [LONG_LATIN]],
  ['many', MANY, [LONG_LATIN, LONG_HAN]],
]

test('legibility: every screen and list, empty to overflowing, in both themes at 1280x900 and 960x600', async (t) => {
  await inWorld(t, async (w) => {
    const failures = []
    const fx = await prepare(w)
    for (const [width, height] of SIZES) failures.push(...(await tour(w, screens(w, fx), width, height)))
    for (const [label, count, names] of SETS) {
      const lx = await fillLists(w, count, names)
      for (const [width, height] of SIZES) failures.push(...(await tour(w, listScreens(w, lx), width, height, { label: `lists (${label})` })))
    }
    for (const f of failures) t.diagnostic(f)
    assert.deepEqual(failures, [])
  })
})
