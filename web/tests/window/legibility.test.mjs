// Legibility of the main screens in the real window, in both themes, at the
// default size (1280x900) and the smallest the window allows (960x600):
// every visible text and control keeps 3:1 against what is painted behind it
// in the dark theme and never reads worse there than in the light theme (up
// to 4.5:1), the dark theme paints no light surfaces, nothing spills out of
// its container sideways, and pending inline approvals leave the message
// list and the text area in view.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { prepare, tour } from './lib/legibility-tour.mjs'
import { inWorld } from './lib/world.mjs'

test('legibility: both themes at 1280x900 and 960x600 keep contrast, paint no light surfaces in the dark, overflow nothing, keep the composer usable', async (t) => {
  await inWorld(t, async (w) => {
    const fx = await prepare(w)
    const failures = []
    for (const [width, height] of [[1280, 900], [960, 600]]) failures.push(...(await tour(w, fx, width, height)))
    assert.deepEqual(failures, [])
  })
})
