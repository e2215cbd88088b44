// The main window's first frames in the real program: from the moment it
// maps, on a normal start in the light theme and on a start after the page
// last drew in the dark one, the window shows the theme's background, never
// a black or a wrong-theme frame.
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { assertThemeFrames, sampleFirstFrames } from './lib/first-frames.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

// The page has drawn: the sign-in page is shown and two animation frames passed.
async function drawn(s) {
  await s.waitFind('.login-page')
  await s.screenshot()
}

test('the window shows its own background from its first frame, in both themes', async (t) => {
  let sampler
  await inWorld(
    t,
    async (w) => {
      await drawn(w.session)
      assertThemeFrames(await sampler.stop(), 'light')

      // The page starts in the dark theme stored for it and tells the host,
      // which keeps it for the next start.
      await w.session.script('localStorage.setItem("bv_theme", "dark")')
      await drawn(await w.restart())
      const kept = path.join(w.tmp, 'data', 'com.brivane.desktop', 'window-theme')
      await waitFor(() => existsSync(kept) && readFileSync(kept, 'utf8').trim() === 'dark', { what: 'the dark theme kept by the host' })
      const before = (await w.run('xdotool', ['search', '--name', '^Brivane$'])).split('\n').filter(Boolean)
      sampler = sampleFirstFrames(w, { after: before })
      await drawn(await w.restart())
      assertThemeFrames(await sampler.stop(), 'dark')
    },
    { whileStarting: async (w) => void (sampler = sampleFirstFrames(w)) },
  )
})
