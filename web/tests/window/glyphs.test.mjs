// Every icon character the views draw as text has a glyph in the fonts the
// real window uses: each is drawn on a canvas in the page's own font stack
// and compared with the box that stands for a character no font has.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { waitFor } from './lib/webdriver.mjs'
import { inWorld } from './lib/world.mjs'

const srcDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src')

// Symbols, arrows, dingbats, full-width forms and pictographs; letters,
// digits and CJK ideographs are the fonts' main business and left out.
const ICON = /[\u2000-\u2bff\u2e00-\u2e7f\u3000-\u303f\uff00-\uffef\u{1f000}-\u{1faff}]/gu

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(path.join(dir, e.name)) : /\.(vue|ts)$/.test(e.name) ? [path.join(dir, e.name)] : [],
  )
}

// What reaches the screen: a component's template, and string literals of
// its script and of the modules; comments are not drawn.
function shownText(file) {
  const src = readFileSync(file, 'utf8')
  const template = file.endsWith('.vue') ? (/<template>([\s\S]*)<\/template>/.exec(src)?.[1] ?? '').replace(/<!--[\s\S]*?-->/g, '') : ''
  const script = src.replace(/<template>[\s\S]*<\/template>/, '').replace(/<style[\s\S]*?<\/style>/g, '')
  const literals = script.match(/'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`/g) ?? []
  return template + literals.join('\n')
}

function iconCharacters() {
  const found = new Map()
  for (const f of files(srcDir)) {
    for (const ch of shownText(f).match(ICON) ?? []) if (!found.has(ch)) found.set(ch, path.relative(srcDir, f))
  }
  return found
}

test('every icon character of the views has a glyph in the window\'s fonts', async (t) => {
  const icons = iconCharacters()
  assert.ok(icons.size > 10, `only ${icons.size} icon characters found`)
  await inWorld(t, async (w) => {
    const s = w.session
    await waitFor(async () => (await s.script('return document.readyState')) === 'complete', { what: 'the page' })
    // U+10FFFD is in no font: its drawing is the missing-glyph box.
    const missing = await s.script(
      `const chars = arguments[0]
       const family = getComputedStyle(document.body).fontFamily
       const draw = (ch) => {
         const c = document.createElement('canvas')
         c.width = 96
         c.height = 64
         const g = c.getContext('2d')
         g.font = '40px ' + family
         g.textBaseline = 'top'
         g.fillStyle = '#000'
         g.fillText(ch, 8, 8)
         return c.toDataURL()
       }
       const box = draw('\\u{10FFFD}')
       if (draw('A') === box || draw('\\u{10FFFE}') !== box) return ['the check itself: no box to compare with']
       return chars.filter((ch) => draw(ch) === box)`,
      [...icons.keys()],
    )
    const named = missing.map((ch) => `${ch} (U+${ch.codePointAt(0).toString(16).toUpperCase()}, ${icons.get(ch) ?? ''})`)
    assert.deepEqual(named, [], `drawn as an empty box: ${named.join(', ')}`)
  })
})
