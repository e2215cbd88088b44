// The administrator contact page's copy button puts the address on the
// desktop's clipboard.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { open, signIn, waitPath } from './lib/steps.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

test('the copy button puts the address on the clipboard and says so', async (t) => {
  await inWorld(t, async (w) => {
    const s = w.session
    await signIn(s)
    await waitPath(s, '/messages')
    await open(s, '/contact-admin')
    const address = await (await s.waitFind('.admin-email')).text()
    assert.match(address, /@/)
    await (await s.find('.admin-copy')).click()
    await waitFor(async () => (await (await s.find('.bv-toast')).text()) === '邮箱已复制', { what: 'the copied toast' })
    // Paste with the keyboard into a fresh field: the desktop's clipboard holds the address.
    await s.script(`
      const f = document.createElement('input')
      f.id = 'paste-here'
      f.style.cssText = 'position:fixed;top:8px;left:8px;z-index:99999'
      document.body.appendChild(f)
      f.focus()
    `)
    const field = await s.find('#paste-here')
    await field.type('\uE009v\uE000')
    await waitFor(async () => (await field.property('value')) === address, { what: 'the pasted address' })
  })
})
