// Every stylesheet, a component's or a shared one, gives each selector one
// rule per context: a second rule for the same selector is nearly always a
// merge that lost the theme prefix of a dark-theme rule (which then overrode
// the light colour).
import { describe, expect, it } from 'vitest'

const sources = import.meta.glob<string>('/src/**/*.vue', { query: '?raw', import: 'default', eager: true })
const sheets = import.meta.glob<string>('/src/**/*.css', { query: '?raw', import: 'default', eager: true })

// Selectors given a rule twice in one style block; rules inside an at-rule
// (@media, @supports, @keyframes) count apart from the top level.
function repeatedSelectors(css: string): string[] {
  const repeated: string[] = []
  const seen = new Set<string>()
  let context = ''
  let depth = 0
  let prelude = ''
  for (const ch of css.replace(/\/\*[\s\S]*?\*\//g, '')) {
    if (ch === '{') {
      const sel = prelude.trim().replace(/\s+/g, ' ')
      if (sel.startsWith('@')) context = sel
      else {
        const key = `${depth > 0 ? context : ''}|${sel}`
        if (seen.has(key)) repeated.push(sel)
        seen.add(key)
      }
      depth++
      prelude = ''
    } else if (ch === '}') {
      depth--
      if (depth === 0) context = ''
      prelude = ''
    } else if (ch === ';') prelude = ''
    else prelude += ch
  }
  return repeated
}

describe('component stylesheets', () => {
  it('finds a selector given two rules, and none across contexts', () => {
    expect(repeatedSelectors('.a { color: red } .b { x: 1 } .a { color: blue }')).toEqual(['.a'])
    expect(repeatedSelectors(".a { color: red } :root[data-theme='dark'] .a { color: blue }")).toEqual([])
    expect(repeatedSelectors('.a { x: 1 } @media (max-width: 9px) { .a { x: 2 } }')).toEqual([])
  })

  it('give every selector one rule per context', () => {
    const found: string[] = []
    for (const [file, text] of Object.entries(sources)) {
      for (const m of text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)) {
        for (const sel of repeatedSelectors(m[1])) found.push(`${file}: ${sel}`)
      }
    }
    expect(Object.keys(sources).length).toBeGreaterThan(50)
    expect(found).toEqual([])
  })

  it('and so do the shared stylesheets', () => {
    const found: string[] = []
    for (const [file, text] of Object.entries(sheets)) {
      for (const sel of repeatedSelectors(text)) found.push(`${file}: ${sel}`)
    }
    expect(Object.keys(sheets)).toEqual(expect.arrayContaining(['/src/styles/global.css', '/src/components/dialog/dialog.css']))
    expect(Object.values(sheets).every((text) => text.includes('{'))).toBe(true)
    expect(found).toEqual([])
  })
})
