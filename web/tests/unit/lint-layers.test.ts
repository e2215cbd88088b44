// @vitest-environment node
// The lint config holds the page's layers and the length of a component's
// script: an upward import and an over-long script fail, the allowed ones
// pass. Checked with the project's own ESLint config.
import { ESLint } from 'eslint'
import { beforeAll, describe, expect, it } from 'vitest'

let eslint: ESLint
beforeAll(() => {
  eslint = new ESLint({ cwd: decodeURIComponent(new URL('../..', import.meta.url).pathname) })
})

async function rulesHit(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath })
  return result.messages.map((m) => String(m.ruleId))
}

describe('layers', () => {
  const upward: [string, string][] = [
    ['lib', '@/api/client'],
    ['lib', '@/host/bridge'],
    ['lib', '@/composables/use-toast'],
    ['lib', '@/store/app-store'],
    ['lib', '../views/messages/store-view'],
    ['api', '@/composables/use-stored'],
    ['api', '@/store/app-store'],
    ['host', '@/api/client'],
    ['host', '@/composables/use-stored'],
    ['composables', '@/components/BvToast.vue'],
    ['composables', '../../views/share/share-chat-controller'],
    ['types', '@/lib/text'],
    ['types', '@/host/bridge'],
  ]
  it.each(upward)('src/%s may not import %s', async (layer, from) => {
    expect(await rulesHit(`src/${layer}/probe.ts`, `import { x } from '${from}'\nexport const y = x\n`)).toContain('no-restricted-imports')
  })

  it.each([
    ['lib', '@/types/room'],
    ['api', '@/lib/text'],
    ['composables', '@/api/client'],
    ['composables', '@/lib/text'],
    ['views', '@/composables/chat/chat-sends'],
  ])('src/%s may import %s', async (layer, from) => {
    expect(await rulesHit(`src/${layer}/probe.ts`, `import { x } from '${from}'\nexport const y = x\n`)).not.toContain('no-restricted-imports')
  }, 30_000)
})

describe('script length', () => {
  const component = (lines: number) =>
    `<script setup lang="ts">\nimport { ref } from 'vue'\n${Array.from({ length: lines - 1 }, (_, i) => `const v${i} = ref(${i})\n// a comment\n`).join('\n')}\ndefineExpose({ v0 })\n</script>\n\n<template>\n  <div />\n</template>\n`
  it.each([
    [150, false],
    [151, true],
  ])('a component script of %i lines of code fails the rule: %s', async (lines, fails) => {
    expect((await rulesHit('src/components/Probe.vue', component(lines - 1))).includes('bv/script-length')).toBe(fails)
  }, 30_000)
})
