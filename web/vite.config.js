// Vite build of the front end. The output folder, app version and commit come
// from the build (CMake passes BV_WEB_OUT_DIR, BV_APP_VERSION and
// VITE_BV_API_BASE); "build-info.json" is generated into the output. With
// BV_WEB_PACKAGES_FILE set, the npm packages whose code or styles the output
// holds are listed in that file (for the package's copyright check).
import { execFileSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vite'

const here = path.dirname(fileURLToPath(import.meta.url))
const pkg = JSON.parse(readFileSync(path.join(here, 'package.json'), 'utf8'))

function commitId() {
  if (process.env.BV_COMMIT !== undefined) return process.env.BV_COMMIT
  try {
    return execFileSync('git', ['rev-parse', '--short=7', 'HEAD'], { cwd: here, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()
  } catch {
    return ''
  }
}

// The build's date: SOURCE_DATE_EPOCH when set, else the commit's time, so two
// builds of one commit give the same file; the clock only outside a checkout.
function buildDate() {
  let epoch = process.env.SOURCE_DATE_EPOCH
  if (epoch === undefined) {
    try {
      epoch = execFileSync('git', ['log', '-1', '--format=%ct'], { cwd: here, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()
    } catch {
      epoch = ''
    }
  }
  return /^\d+$/.test(epoch) ? new Date(Number(epoch) * 1000) : new Date()
}

function buildStamp(date = buildDate()) {
  const p = (n) => String(n).padStart(2, '0')
  return `${date.getUTCFullYear()}${p(date.getUTCMonth() + 1)}${p(date.getUTCDate())}-${p(date.getUTCHours())}${p(date.getUTCMinutes())}`
}

function buildInfo() {
  return {
    name: 'bv-build-info',
    apply: 'build',
    generateBundle() {
      const version = process.env.BV_APP_VERSION || pkg.version
      const info = { version: `v${version}`, build: buildStamp(), commit: commitId() }
      this.emitFile({ type: 'asset', fileName: 'build-info.json', source: `${JSON.stringify(info)}\n` })
    },
  }
}

// Lists the folders (relative to this one, as the lock file names them) of the
// npm packages the output holds: modules with rendered code, and styles.
function bundledPackages(file) {
  const folderOf = (id) => {
    const m = /^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(id.replace(/^\0+/, '').split('?')[0])
    return m ? path.relative(here, m[1]).split(path.sep).join('/') : null
  }
  return {
    name: 'bv-bundled-packages',
    apply: 'build',
    generateBundle(_, bundle) {
      if (!file) return
      const folders = new Set()
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue
        for (const [id, info] of Object.entries(chunk.modules)) {
          const folder = folderOf(id)
          if (folder && info.renderedLength > 0) folders.add(folder)
        }
      }
      for (const id of this.getModuleIds()) {
        const folder = folderOf(id)
        if (folder && /\.css$/.test(id.split('?')[0])) folders.add(folder)
      }
      writeFileSync(file, `${JSON.stringify([...folders].sort(), null, 1)}\n`)
    },
  }
}

export default defineConfig({
  root: here,
  base: '/',
  plugins: [vue(), buildInfo(), bundledPackages(process.env.BV_WEB_PACKAGES_FILE)],
  resolve: { alias: { '@': path.join(here, 'src') } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.BV_WEB_OUT_DIR || path.join(here, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{js,ts}'],
    setupFiles: ['tests/unit/setup.ts'],
    // Component styles are applied, so tests can read computed colours; a
    // stylesheet asked for as raw text comes as its text.
    css: { include: [/\.vue$/, /\.css$/, /\.css\?raw$/] },
    restoreMocks: true,
    // Only bounds a hang: a route's first visit transforms its view, which is
    // slow on a busy machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
