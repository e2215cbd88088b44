// The install snippet as its readers take it: the shell runs the lines, and
// the Hermes runtime reads the environment file they write as a dotenv file
// (python-dotenv, the reader the runtime loads ~/.hermes/.env with). Each
// pairing value must arrive as itself.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import process from 'node:process'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { BLOCKED_SNIPPET_TEXT, INSTALL_SETTINGS, buildInstallSnippet } from '@/views/contacts/agent/install-snippet'

const VALUES = [
  ['base64', 'q+/Zk9w='],
  ['every character the shell reads specially', `k'e"y $(x) \`y\` ;&|<>*?~ \\ =+/ #!{a,b}`],
  ["quotes and backslashes next to each other", `a\\'b\\\\'c''`],
  ['a comment mark after a blank', 'key #not-a-comment'],
  ['non-ASCII', 'ｋｅｙ 钥匙'],
  ['plain', 'AbC-1.2_3'],
  ['empty', ''],
]

let home = ''
beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'bv-snippet-'))
})
afterEach(() => rmSync(home, { recursive: true, force: true }))

const sh = (script, env = {}) => execFileSync('/bin/sh', ['-c', script], { encoding: 'utf8', env: { PATH: process.env.PATH, HOME: home, ...env } })

// python-dotenv's reading of a file, as a JSON object.
function dotenvValues(file) {
  const py = 'import json, sys\nfrom dotenv import dotenv_values\nprint(json.dumps(dotenv_values(sys.argv[1])))'
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', py, file], { encoding: 'utf8' }))
}

describe('install snippet', () => {
  it.each(VALUES)('Hermes: a %s key and bot id reach the runtime’s environment file as themselves', (_name, value) => {
    const { text } = buildInstallSnippet({ id: 1, agent_type: 'hermes', bot_id: `id ${value}`, gateway_key: value })
    const lines = text.split('\n')
    const here = lines.slice(lines.findIndex((l) => l.startsWith('cat >> ~/.hermes/.env')), lines.indexOf('EOF') + 1).join('\n')
    mkdirSync(join(home, '.hermes'))
    sh(`${here}\n`)
    const read = dotenvValues(join(home, '.hermes', '.env'))
    expect(read).toEqual({
      BRIVANE_BOT_ID: `id ${value}`.trim(),
      BRIVANE_BOT_KEY: value,
      BRIVANE_DM_POLICY: 'open',
      BRIVANE_ALLOW_ALL_DEVICES: '1',
    })
  })

  it.each(VALUES)('QTV: a %s key and bot id reach install.sh as its two arguments', (_name, value) => {
    const dir = join(home, 'plugin')
    mkdirSync(dir)
    writeFileSync(join(dir, 'install.sh'), '#!/bin/sh\nprintf "[%s]\\n" "$#" "$@"\n')
    const { text } = buildInstallSnippet({ id: 1, agent_type: 'DEEPSEEK_TESSALY', bot_id: `b ${value}`, gateway_key: value }, { ...INSTALL_SETTINGS, qtvCloneDir: dir })
    const line = text.split('\n').find((l) => l.startsWith('cd '))
    // an empty key is inserted as empty text: the script then gets the bot id alone
    const args = [`b ${value}`.trim(), ...(value ? [value] : [])]
    expect(sh(line)).toBe(`[${args.length}]\n${args.map((a) => `[${a}]\n`).join('')}`)
  })

  it.each([
    ['a line feed', 'a\nb'],
    ['a carriage return', 'a\rb'],
    ['a line separator', 'a\u2028b'],
    ['DEL', 'a\u007fb'],
  ])('a value with %s is refused and the snippet replaced by the notice', (_name, value) => {
    expect(buildInstallSnippet({ id: 1, agent_type: 'hermes', bot_id: 'b', gateway_key: value })).toEqual({ text: BLOCKED_SNIPPET_TEXT, blocked: true })
  })
})
