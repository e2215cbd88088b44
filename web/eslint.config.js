// Lint of the front end: ESLint's recommended rules, typescript-eslint's for
// TypeScript, and eslint-plugin-vue's for single-file components (TypeScript
// inside <script lang="ts">). The test command runs it (CTest web_lint).
//
// The page's layers (docs/ARCHITECTURE.md) are enforced here: imports run
// one way, views → components → store → api → host → types; composables/
// (shared reactive logic) may use store, api and host; lib/ (pure helpers)
// is the floor under api/, host/ and composables/ and imports only types/;
// no double casts; no over-complex function, and
// no function over 150 lines (blank lines and comments not counted): a
// controller grows by named parts with one job each, not by a longer closure;
// local storage through one wrapper.
import js from '@eslint/js'
import pluginVue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'

// Layers a folder of src/ must not import from (the ones above it).
const upward = {
  components: ['views'],
  store: ['views', 'components'],
  api: ['views', 'components', 'store', 'composables'],
  host: ['views', 'components', 'store', 'api', 'composables'],
  types: ['views', 'components', 'store', 'api', 'host', 'lib', 'composables'],
  lib: ['views', 'components', 'store', 'api', 'host', 'composables'],
  composables: ['views', 'components'],
}
const layerRules = Object.entries(upward).map(([layer, above]) => ({
  files: [`src/${layer}/**/*.{ts,vue}`],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          {
            group: above.flatMap((a) => [`@/${a}`, `@/${a}/**`, `../${a}`, `../${a}/**`, `../../${a}/**`, `../../../${a}/**`]),
            message: `src/${layer} sits below ${above.join(', ')}: imports run one way (docs/ARCHITECTURE.md).`,
          },
        ],
      },
    ],
  },
}))

// A component's script (`<script setup>` and any plain <script>) under the
// same length rule as a function: at most `max` lines that hold code (blank
// and comment-only lines not counted). max-lines-per-function does not see
// it, since its statements belong to no function.
const scriptLength = {
  meta: { type: 'suggestion', schema: [{ type: 'integer', minimum: 1 }], messages: { long: "The component's script has {{n}} lines of code (at most {{max}}): move its logic into composables or named parts." } },
  create(context) {
    const max = context.options[0] ?? 150
    return {
      Program(node) {
        if (!context.filename.endsWith('.vue') || !node.body.length) return
        // The script's own tokens: from its first statement to its last (not the tags around it).
        const from = node.body[0].range[0]
        const to = node.body[node.body.length - 1].range[1]
        const lines = new Set()
        for (const t of context.sourceCode.ast.tokens ?? []) {
          if (t.range[0] < from || t.range[1] > to) continue
          for (let l = t.loc.start.line; l <= t.loc.end.line; l++) lines.add(l)
        }
        if (lines.size > max) context.report({ node, loc: node.loc.start, messageId: 'long', data: { n: lines.size, max } })
      },
    }
  },
}

const storageNames = ['localStorage']
const storageMessage = 'Local storage goes through composables/use-stored.ts (or lib/plain-storage.ts for the values kept outside the reactive layer).'

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.vue'] } },
  },
  {
    files: ['src/**/*.{js,ts,vue}', 'tests/unit/**/*.{js,ts}'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    // Browser suites: node scripts whose callbacks also run inside the page.
    files: ['*.js', 'tests/*.mjs', 'tests/e2e/**/*.{js,mjs}', 'tests/window/**/*.{js,mjs}', 'bench/**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    rules: {
      // Formatting is left to the authors; the plugin's layout rules only add noise.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-self-closing': 'off',
      'vue/html-indent': 'off',
      'vue/html-closing-bracket-newline': 'off',
      'vue/attributes-order': 'off',
      // Shared components keep their one-word names (Avatar).
      'vue/multi-word-component-names': 'off',
      'vue/first-attribute-linebreak': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['src/**/*.vue'],
    plugins: { bv: { rules: { 'script-length': scriptLength } } },
    rules: { 'bv/script-length': ['error', 150] },
  },
  {
    files: ['src/**/*.{ts,vue}'],
    rules: {
      complexity: ['error', 25],
      'max-lines-per-function': ['error', { max: 150, skipBlankLines: true, skipComments: true }],
      'no-restricted-syntax': [
        'error',
        {
          selector: 'TSAsExpression > TSAsExpression.expression[typeAnnotation.type="TSUnknownKeyword"]',
          message: 'No double casts (`as unknown as`): type the value where it is made.',
        },
      ],
    },
  },
  {
    // Local storage only through composables/use-stored.ts (VueUse's useStorage)
    // and, for the values kept outside the reactive layer, lib/plain-storage.ts.
    files: ['src/**/*.{ts,vue}'],
    ignores: ['src/composables/use-stored.ts', 'src/lib/plain-storage.ts'],
    rules: {
      'no-restricted-globals': ['error', ...storageNames.map((name) => ({ name, message: storageMessage }))],
      'no-restricted-properties': [
        'error',
        ...['window', 'globalThis', 'self'].flatMap((object) => storageNames.map((property) => ({ object, property, message: storageMessage }))),
      ],
    },
  },
  ...layerRules,
)
