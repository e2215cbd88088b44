// Markdown of messages: markdown-it with raw HTML off (tags in a message show
// as text), bare addresses linked and single line breaks kept; fenced code
// highlighted by highlight.js with a fixed set of languages. Also the @-mention
// marks of message text and of rendered HTML, and the opening of links.
//
// Mentions in rendered HTML are marked on its text nodes, never by editing the
// HTML string, so a display name cannot add markup or attributes.
import hljs from 'highlight.js/lib/core'
import bash from 'highlight.js/lib/languages/bash'
import c from 'highlight.js/lib/languages/c'
import cpp from 'highlight.js/lib/languages/cpp'
import csharp from 'highlight.js/lib/languages/csharp'
import css from 'highlight.js/lib/languages/css'
import diff from 'highlight.js/lib/languages/diff'
import go from 'highlight.js/lib/languages/go'
import graphql from 'highlight.js/lib/languages/graphql'
import ini from 'highlight.js/lib/languages/ini'
import java from 'highlight.js/lib/languages/java'
import javascript from 'highlight.js/lib/languages/javascript'
import json from 'highlight.js/lib/languages/json'
import kotlin from 'highlight.js/lib/languages/kotlin'
import less from 'highlight.js/lib/languages/less'
import lua from 'highlight.js/lib/languages/lua'
import makefile from 'highlight.js/lib/languages/makefile'
import markdown from 'highlight.js/lib/languages/markdown'
import objectivec from 'highlight.js/lib/languages/objectivec'
import perl from 'highlight.js/lib/languages/perl'
import php from 'highlight.js/lib/languages/php'
import phpTemplate from 'highlight.js/lib/languages/php-template'
import plaintext from 'highlight.js/lib/languages/plaintext'
import python from 'highlight.js/lib/languages/python'
import pythonRepl from 'highlight.js/lib/languages/python-repl'
import r from 'highlight.js/lib/languages/r'
import ruby from 'highlight.js/lib/languages/ruby'
import rust from 'highlight.js/lib/languages/rust'
import scss from 'highlight.js/lib/languages/scss'
import shell from 'highlight.js/lib/languages/shell'
import sql from 'highlight.js/lib/languages/sql'
import swift from 'highlight.js/lib/languages/swift'
import typescript from 'highlight.js/lib/languages/typescript'
import vbnet from 'highlight.js/lib/languages/vbnet'
import wasm from 'highlight.js/lib/languages/wasm'
import xml from 'highlight.js/lib/languages/xml'
import yaml from 'highlight.js/lib/languages/yaml'
import MarkdownIt from 'markdown-it'

const LANGUAGES = {
  xml, bash, c, cpp, csharp, css, markdown, diff, ruby, go, graphql, ini, java, javascript, json, kotlin, less, lua,
  makefile, perl, objectivec, php, 'php-template': phpTemplate, plaintext, python, 'python-repl': pythonRepl, r, rust,
  scss, shell, sql, swift, yaml, typescript, vbnet, wasm,
} as const

for (const [name, lang] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, lang)

export const HIGHLIGHT_LANGUAGES: readonly string[] = Object.keys(LANGUAGES)

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(value: unknown): string {
  return String(value ?? '').replace(/[&<>"']/g, (ch) => ENTITIES[ch] ?? ch)
}

/**
 * HTML of one fenced code block. A registered language (or an alias of one)
 * highlights in that language; a block without a language, or with a name
 * highlight.js does not know, is highlighted by detection (its output is
 * escaped like all highlighted code), and an unknown name never reaches the
 * markup.
 */
export function highlightCode(code: string, language?: string): string {
  const lang = String(language ?? '').trim().toLowerCase()
  try {
    if (lang && hljs.getLanguage(lang)) {
      const html = hljs.highlight(code, { language: lang, ignoreIllegals: true }).value
      return `<pre class="hljs"><code class="hljs language-${escapeHtml(lang)}">${html}</code></pre>`
    }
    const html = hljs.highlightAuto(code).value
    return `<pre class="hljs"><code class="hljs">${html}</code></pre>`
  } catch {
    return ''
  }
}

const md = new MarkdownIt({
  html: false,
  linkify: true,
  breaks: true,
  highlight: (code, lang) => highlightCode(code, lang),
})

/** The HTML of a message's Markdown (empty for none). */
export function renderMarkdown(source: unknown): string {
  const s = source === undefined || source === null ? '' : String(source)
  if (!s) return ''
  return md.render(s)
}

// ---- mentions ----

const escapeRegExp = (s: string): string => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/**
 * The pattern of @-mentions of the given names: at the start or after a
 * character that is neither a word character nor "@", then "@" and one of
 * the names (longest first), not followed by a word character. Group 1 is
 * the character before, group 2 the "@name".
 */
export function mentionPattern(names: readonly unknown[] | null | undefined): RegExp | null {
  const list = [...new Set((names ?? []).map((n) => String(n ?? '').trim()).filter(Boolean))]
  if (!list.length) return null
  list.sort((a, b) => b.length - a.length)
  return new RegExp(`(^|[^\\w@])(@(?:${list.map(escapeRegExp).join('|')}))(?!\\w)`, 'g')
}

interface Piece {
  text: string
  mention: boolean
}

function splitMentions(source: string, pattern: RegExp | null): Piece[] {
  if (!pattern) return [{ text: source, mention: false }]
  const out: Piece[] = []
  let last = 0
  pattern.lastIndex = 0
  for (let m = pattern.exec(source); m; m = pattern.exec(source)) {
    const at = m.index + (m[1] ?? '').length
    if (at > last) out.push({ text: source.slice(last, at), mention: false })
    out.push({ text: m[2] ?? '', mention: true })
    last = at + (m[2] ?? '').length
    if (m[0].length === 0) pattern.lastIndex += 1
  }
  if (last < source.length) out.push({ text: source.slice(last), mention: false })
  return out
}

/** Escaped text with every mention wrapped in <span class="mention">. */
export function highlightMentionsText(source: unknown, names: readonly unknown[] | null | undefined): string {
  const s = String(source ?? '')
  return splitMentions(s, mentionPattern(names))
    .map((p) => (p.mention ? `<span class="mention">${escapeHtml(p.text)}</span>` : escapeHtml(p.text)))
    .join('')
}

/** Marks mentions in rendered HTML, outside pre and code elements, on text nodes only. */
export function highlightMentionsHtml(html: string, names: readonly unknown[] | null | undefined): string {
  const pattern = mentionPattern(names)
  if (!pattern || !html || typeof document === 'undefined') return html
  const tpl = document.createElement('template')
  tpl.innerHTML = html
  const walker = document.createTreeWalker(tpl.content, NodeFilter.SHOW_TEXT)
  const nodes: Text[] = []
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!(n.parentElement && n.parentElement.closest('pre, code'))) nodes.push(n as Text)
  }
  for (const node of nodes) {
    const pieces = splitMentions(node.data, pattern)
    if (!pieces.some((p) => p.mention)) continue
    const frag = document.createDocumentFragment()
    for (const p of pieces) {
      if (!p.mention) {
        frag.appendChild(document.createTextNode(p.text))
        continue
      }
      const span = document.createElement('span')
      span.className = 'mention'
      span.textContent = p.text
      frag.appendChild(span)
    }
    node.replaceWith(frag)
  }
  return tpl.innerHTML
}

// ---- links ----

/** The address of a link that may leave the app: http and https only. */
export function externalHref(href: unknown): string | null {
  const s = String(href ?? '').trim()
  if (!s) return null
  try {
    const u = new URL(s)
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null
  } catch {
    return null
  }
}
