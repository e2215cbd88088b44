import { describe, expect, it } from 'vitest'
import { externalHref, highlightCode, highlightMentionsHtml, highlightMentionsText, mentionPattern, renderMarkdown } from '@/lib/markdown'

const dom = (html: string): HTMLElement => {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

describe('markdown of messages', () => {
  it('shows raw HTML as text, links bare addresses, keeps single line breaks', () => {
    const html = renderMarkdown('<img src=x onerror=alert(1)> <b>hi</b>\nsecond line https://example.com/a')
    const root = dom(html)
    expect(root.querySelector('img, b')).toBeNull()
    expect(root.textContent).toContain('<img src=x onerror=alert(1)>')
    expect(root.querySelector('br')).not.toBeNull()
    expect(root.querySelector('a')?.getAttribute('href')).toBe('https://example.com/a')
  })

  it.each(['[x](javascript:alert(1))', '[x](JAVASCRIPT:alert(1))', '[x](vbscript:msgbox)', '[x](data:text/html;base64,PHNjcmlwdD4=)', '<javascript:alert(1)>'])(
    'never renders a script link: %s',
    (src) => {
      const root = dom(renderMarkdown(src))
      for (const a of Array.from(root.querySelectorAll('a'))) expect(a.getAttribute('href') ?? '').not.toMatch(/^(javascript|vbscript|data):/i)
    },
  )

  it('highlights a registered language, and detects the language of a block without one or with an unknown one', () => {
    expect(highlightCode('const a = 1', 'javascript')).toMatch(/^<pre class="hljs"><code class="hljs language-javascript">.*hljs-keyword/)
    expect(highlightCode('SELECT 1 FROM t', '')).toMatch(/^<pre class="hljs"><code class="hljs">/)
    for (const name of ['no-such-lang', 'no-such-lang"><script>']) {
      const html = highlightCode('SELECT id FROM users WHERE a < 2', name)
      expect(html).toMatch(/^<pre class="hljs"><code class="hljs">.*<span class="hljs-/)
      expect(html).not.toContain('no-such-lang')
      expect(dom(html).querySelector('code')?.textContent).toBe('SELECT id FROM users WHERE a < 2')
    }
    const tags = dom(highlightCode('<b onclick="x()">x</b><script>alert(1)</script>', 'nope'))
    expect(tags.querySelector('b, script')).toBeNull()
    expect(tags.querySelector('code')?.textContent).toBe('<b onclick="x()">x</b><script>alert(1)</script>')
    const fence = dom(renderMarkdown('```"><img src=x onerror=1>\n<i>code</i>\n```'))
    expect(fence.querySelector('img, i')).toBeNull()
    expect(fence.querySelector('pre code')?.textContent).toBe('<i>code</i>\n')
  })
})

describe('mentions', () => {
  it('marks the longer of two names that share a start, and only after a non-word character', () => {
    expect(highlightMentionsText('@Alex Chen hi @Alex, mail a@Alex', ['Alex', 'Alex Chen'])).toBe(
      '<span class="mention">@Alex Chen</span> hi <span class="mention">@Alex</span>, mail a@Alex',
    )
    expect(mentionPattern([' ', ''])).toBeNull()
    expect(highlightMentionsText('@Alexander', ['Alex'])).toBe('@Alexander')
  })

  it.each([
    ['<img src=x onerror=alert(1)>', '@<img src=x onerror=alert(1)> hi'],
    ['a" onmouseover="x', 'see @a" onmouseover="x'],
    ['a.*', '@aXYZ @a.*'],
  ])('a hostile name %s adds no markup to text', (name, text) => {
    const root = dom(highlightMentionsText(text, [name]))
    expect(root.querySelectorAll('*').length).toBe(root.querySelectorAll('span.mention').length)
    for (const el of Array.from(root.querySelectorAll('span'))) expect(el.getAttributeNames()).toEqual(['class'])
    expect(root.textContent).toBe(text)
  })

  it('marks mentions on text nodes of rendered HTML only, never inside code, attributes or with hostile names', () => {
    const names = ['林小雨', '"><img src=x onerror=alert(1)>', 'href']
    const html = renderMarkdown('请 @林小雨 看看 `@林小雨` 和 [@href](https://e.com/@href)\n\n```\n@林小雨\n```\n@"><img src=x onerror=alert(1)>')
    const root = dom(highlightMentionsHtml(html, names))
    expect(root.querySelector('img')).toBeNull()
    const marks = Array.from(root.querySelectorAll('span.mention')).map((s) => s.textContent)
    expect(marks).toEqual(['@林小雨', '@href', '@"><img src=x onerror=alert(1)>'])
    expect(root.querySelector('code span.mention, pre span.mention')).toBeNull()
    expect(root.querySelector('a')?.getAttribute('href')).toBe('https://e.com/@href')
  })

  it('opens only http and https links', () => {
    expect(externalHref('https://example.com/x?y=1')).toBe('https://example.com/x?y=1')
    expect(externalHref(' http://a.b ')).toBe('http://a.b/')
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'bv://localhost/login', '/relative', '']) expect(externalHref(bad)).toBeNull()
  })
})
