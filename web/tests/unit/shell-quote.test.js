// The install snippet's quoting, checked by the shell itself.
import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { buildInstallSnippet, shellQuote } from '@/views/contacts/agent/install-snippet'

describe('shell quoting of pairing values', () => {
  it.each([
    ['base64', 'q+/Zk9w='],
    ['every character the shell reads specially', `k'e"y $(x) \`y\` ;&|<>*?~ \\ =+/ #!{a,b}`],
    ['non-ASCII', 'ｋｅｙ 钥匙'],
    ['empty', ''],
  ])('a %s value reads back as itself in a POSIX shell', (_name, value) => {
    const line = buildInstallSnippet({ id: 1, agent_type: 'DEEPSEEK_TESSALY', bot_id: 'b1', gateway_key: value }).text.split('\n')[4]
    const words = line.replace(/^.*\.\/install\.sh /, '')
    const out = execFileSync('/bin/sh', ['-c', `printf '[%s]\\n' ${words}`], { encoding: 'utf8' })
    expect(out).toBe(value ? `[b1]\n[${value}]\n` : '[b1]\n')
    expect(words.endsWith(shellQuote(value))).toBe(true)
  })
})
