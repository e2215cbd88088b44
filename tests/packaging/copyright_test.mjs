// node copyright_test.mjs DEB LOCK BUNDLED DIST
// The npm packages built into the page (the front end's runtime dependencies
// from its lock file, and every package whose code or styles the built bundle
// holds, as listed by the Vite build) must each be covered by a Files entry of
// the package's copyright file whose licence is the package's own. So must the
// helpers the build tools write into the bundle (found in the built page,
// DIST) and the parts with credits of their own that the program compiles in
// from nlohmann/json (found in the packaged program). Every licence named
// there must have its text, and every licence text must be used.
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'

const [deb, lockFile, bundledFile, distDir] = process.argv.slice(2)
const fromDeb = (file, encoding) =>
  execFileSync('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -xO "$2"', 'sh', deb, file], { encoding, maxBuffer: 1 << 30 })
const copyright = fromDeb('./usr/share/doc/brivane/copyright', 'utf8')
const lock = JSON.parse(readFileSync(lockFile, 'utf8'))
const bundled = JSON.parse(readFileSync(bundledFile, 'utf8'))
const failures = []

// Paragraphs of the machine-readable format: fields with continuation lines.
const paragraphs = copyright
  .split(/\n\s*\n/)
  .filter((p) => p.trim())
  .map((p) => {
    const fields = {}
    let last = null
    for (const line of p.split('\n')) {
      if (/^\s/.test(line) && last) fields[last] += `\n${line.trim()}`
      else {
        const m = /^([A-Za-z-]+):\s*(.*)$/.exec(line)
        if (m) fields[(last = m[1])] = m[2]
      }
    }
    return fields
  })
const filesParagraphs = paragraphs.filter((p) => 'Files' in p)
const licenceTexts = new Set(paragraphs.filter((p) => !('Files' in p) && 'License' in p && p.License.includes('\n')).map((p) => p.License.split('\n')[0]))

const globToRegExp = (glob) => new RegExp(`^${glob.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.')}$`)
// The last matching Files paragraph is the one that applies.
function governing(file) {
  let found = null
  for (const p of filesParagraphs) if (p.Files.split(/\s+/).some((g) => globToRegExp(g).test(file))) found = p
  return found
}
const spdxToDebian = { MIT: 'Expat', 'BSD-2-Clause': 'BSD-2-clause', 'BSD-3-Clause': 'BSD-3-clause', ISC: 'ISC' }

const runtime = Object.keys(lock.packages[''].dependencies ?? {}).map((name) => `node_modules/${name}`)
const folders = [...new Set([...runtime, ...bundled])].sort()
if (!bundled.includes('node_modules/vue-router') || bundled.length < 5) failures.push(`the bundle list looks wrong: ${JSON.stringify(bundled)}`)
for (const folder of folders) {
  const entry = lock.packages[folder]
  if (!entry) {
    failures.push(`${folder} is in the bundle but not in the lock file`)
    continue
  }
  if (entry.dev) failures.push(`${folder} is in the bundle but is a development package`)
  const want = spdxToDebian[entry.license] ?? entry.license
  const p = governing(`web/${folder}/package.json`)
  const got = p?.License.split('\n')[0]
  if (got !== want) failures.push(`web/${folder} (${entry.version}, ${entry.license}) is covered by ${p ? `Files: ${p.Files.split('\n')[0]} with License: ${got}` : 'no Files entry'}; want License: ${want}`)
}

// Code the build tools put into the bundle, each recognised by what survives
// minification, and the package it comes from.
const scripts = readdirSync(path.join(distDir, 'assets'))
  .filter((f) => f.endsWith('.js'))
  .map((f) => readFileSync(path.join(distDir, 'assets', f), 'utf8'))
  .join('\n')
const helpers = [
  { what: "Vite's module-preload helper", marker: /"vite:preloadError"/, folder: 'node_modules/vite' },
  {
    what: "the Vue plugin's export helper",
    marker: /=([A-Za-z_$][\w$]*)\.__vccOpts\|\|\1;for\(const\[/,
    folder: 'node_modules/@vitejs/plugin-vue',
  },
]
for (const h of helpers) {
  if (!h.marker.test(scripts)) {
    failures.push(`${h.what} is not in the bundle any more: update this test and the copyright file`)
    continue
  }
  const entry = lock.packages[h.folder]
  const want = spdxToDebian[entry?.license] ?? entry?.license
  const p = governing(`web/${h.folder}/package.json`)
  const got = p?.License.split('\n')[0]
  if (!entry || got !== want) failures.push(`${h.what} (web/${h.folder}, ${entry?.license}) is covered by ${p ? `License: ${got}` : 'no Files entry'}; want License: ${want}`)
}

// Parts of nlohmann/json with credits of their own, compiled into the
// program with its serializer (its UTF-8 check writes this text).
const program = fromDeb('./usr/bin/brivane', 'latin1')
if (!program.includes('invalid UTF-8 byte at index')) failures.push("the program holds no nlohmann/json serializer: update this test")
const nlohmannParts = [
  { what: 'the Grisu2 number printer', file: 'usr/include/nlohmann/detail/conversions/to_chars.hpp', credit: 'Florian Loitsch' },
  { what: 'the UTF-8 decoder', file: 'usr/include/nlohmann/detail/output/serializer.hpp', credit: 'Björn Hoehrmann' },
]
for (const part of nlohmannParts) {
  const p = governing(part.file)
  if (!p?.Copyright.includes(part.credit) || p.License.split('\n')[0] !== 'Expat')
    failures.push(`${part.what} (${part.file}) is covered by ${p ? `Copyright: ${p.Copyright.split('\n')[0]}` : 'no Files entry'}; want ${part.credit}, Expat`)
}

// Licences named by Files entries have their text; every text is used.
const used = new Set()
for (const p of filesParagraphs) {
  const [name, ...text] = p.License.split('\n')
  for (const l of name.split(/\s+(?:and|or)\s+/)) {
    used.add(l)
    if (!text.length && !licenceTexts.has(l)) failures.push(`License: ${l} (Files: ${p.Files.split('\n')[0]}) has no text`)
  }
}
for (const l of licenceTexts) if (!used.has(l)) failures.push(`License: ${l} is attached to no Files entry`)

if (failures.length) {
  for (const f of failures) console.error(`FAIL: ${f}`)
  process.exit(1)
}
console.log(`copyright ok: ${folders.length} npm packages covered`)
