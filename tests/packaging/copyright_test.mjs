// node copyright_test.mjs DEB LOCK BUNDLED
// The npm packages built into the page (the front end's runtime dependencies
// from its lock file, and every package whose code or styles the built bundle
// holds, as listed by the Vite build) must each be covered by a Files entry of
// the package's copyright file whose licence is the package's own; every
// licence named there must have its text, and every licence text must be used.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'

const [deb, lockFile, bundledFile] = process.argv.slice(2)
const copyright = execFileSync('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/share/doc/brivane/copyright', 'sh', deb], {
  encoding: 'utf8',
})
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
