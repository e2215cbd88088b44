import { describe, expect, it } from 'vitest'
import {
  createdText,
  lastActiveText,
  maskedKey,
  pairingText,
  shareCreateBody,
  shareStatusText,
  shortBotId,
  tokenTotalText,
} from '@/views/contacts/agent/agent-figures'
import { BLOCKED_SNIPPET_TEXT, buildInstallSnippet } from '@/views/contacts/agent/install-snippet'

describe('install snippet', () => {
  const hermes = { id: 1, agent_type: 'HERMES', bot_id: ' bot-1a.b_c ', gateway_key: 'gk-XYZ.9' }

  it('Hermes: identity lines inside the quoted here-document, ending with one line break', () => {
    const s = buildInstallSnippet(hermes)
    expect(s.blocked).toBe(false)
    const lines = s.text.split('\n')
    const start = lines.indexOf("cat >> ~/.hermes/.env <<'EOF'")
    expect(lines.slice(start + 1, start + 3)).toEqual(['BRIVANE_BOT_ID=bot-1a.b_c', 'BRIVANE_BOT_KEY=gk-XYZ.9'])
    expect(lines[start + 6]).toBe('EOF')
    expect(s.text.endsWith('hermes gateway restart\n')).toBe(true)
  })

  it.each(['DEEPSEEK_TESSALY', 'my-QTV', 'DeepSeek'])('kind %s gets the qtv install line', (type) => {
    const s = buildInstallSnippet({ ...hermes, agent_type: type })
    expect(s.text).toMatch(/&& \.\/install\.sh bot-1a\.b_c gk-XYZ\.9\n/)
    expect(s.text).not.toContain('hermes')
  })

  it('missing values are inserted as empty text', () => {
    const s = buildInstallSnippet({ id: 2 })
    expect(s.blocked).toBe(false)
    expect(s.text).toContain('BRIVANE_BOT_ID=\nBRIVANE_BOT_KEY=\n')
  })

  // Each value is one word of the line it lands in, whatever it holds.
  it.each([
    ['base64 key', { gateway_key: 'q+/Zk9w=' }, "'q+/Zk9w='"],
    ['command substitution', { gateway_key: '$(touch x)' }, "'$(touch x)'"],
    ['back quotes', { gateway_key: 'k`id`' }, "'k`id`'"],
    ['single quote', { gateway_key: "a'b" }, "'a'\\''b'", "'a\\'b'"],
    ['double quote and blank', { gateway_key: 'a "b' }, `'a "b'`],
    ['semicolon', { gateway_key: 'a;rm -rf ~' }, "'a;rm -rf ~'"],
    ['non-ASCII', { gateway_key: 'ｋｅｙ' }, "'ｋｅｙ'"],
  ])('a key with %s is quoted for the shell and the environment file', (_name, fields, word, envWord?: string) => {
    const hermesText = buildInstallSnippet({ ...hermes, ...fields }).text
    expect(hermesText).toContain(`\nBRIVANE_BOT_KEY=${envWord ?? word}\n`)
    const qtv = buildInstallSnippet({ ...hermes, agent_type: 'DEEPSEEK_TESSALY', ...fields })
    expect(qtv.blocked).toBe(false)
    expect(qtv.text).toContain(`./install.sh bot-1a.b_c ${word}\n`)
  })

  it.each([
    ['new line ending the here-document', { gateway_key: 'k\nEOF\ntouch x' }],
    ['carriage return', { bot_id: 'a\rb' }],
    ['escape character', { gateway_key: 'k\u001b[2J' }],
    ['line separator', { bot_id: 'a\u2028b' }],
  ])('a value with a %s is refused', (_name, fields) => {
    for (const agent_type of ['HERMES', 'DEEPSEEK_TESSALY']) {
      const s = buildInstallSnippet({ ...hermes, agent_type, ...fields })
      expect(s).toEqual({ text: BLOCKED_SNIPPET_TEXT, blocked: true })
    }
  })
})

describe('pairing figures', () => {
  it.each([
    ['', '—'],
    ['abcdefghijkl', 'abcdefghijkl'],
    ['abcdefghijklm', 'abcdefgh…jklm'],
  ])('bot id %j → %s', (id, want) => expect(shortBotId(id)).toBe(want))

  it('masks the key and copies three lines', () => {
    expect([maskedKey('k'), maskedKey(' ')]).toEqual(['••••••••••', '—'])
    expect(pairingText({ id: 1, bot_id: 'b', gateway_key: 'secret' }, 'S\n')).toBe('b\nsecret\nS\n')
    expect(pairingText({ id: 1 }, 'S\n')).toBe('—\n—\nS\n')
  })
})

describe('run figures', () => {
  const now = new Date(2026, 5, 15, 1, 0, 0)
  const ago = (s: number) => Math.floor(now.getTime() / 1000) - s
  it.each([
    [undefined, '—'],
    [ago(30), '刚刚'],
    [ago(3599), '59 分钟前'],
    [ago(3 * 86400), '3 天前'],
    [ago(2 * 3600), '昨天'],
    [ago(8 * 86400), `${new Date((ago(8 * 86400)) * 1000).getMonth() + 1}/${new Date(ago(8 * 86400) * 1000).getDate()} 01:00`],
    [ago(-50) * 1000, '刚刚'],
  ])('last active %s → %s', (v, want) => expect(lastActiveText(v, now)).toBe(want))

  it('today after the first hour shows the time', () => {
    const noon = new Date(2026, 5, 15, 12, 0, 0)
    expect(lastActiveText(new Date(2026, 5, 15, 9, 7).getTime(), noon)).toBe('今天 09:07')
  })

  it.each([
    [999, '999'],
    [12_345, '12.3k'],
    [2_500_000, '2.5m'],
    [-1, '—'],
    [undefined, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('tokens %s → %s', (n, want) => expect(tokenTotalText(n)).toBe(want))

  it('creation date is MM-DD', () => {
    expect(createdText(new Date(2026, 2, 4).getTime())).toBe('03-04')
    expect(createdText(0)).toBe('—')
  })
})

describe('share links', () => {
  it.each([
    [{ status: 0 }, '已停用'],
    [{ status: 1, access_num: 5, accessed_num: 5 }, '额度用尽'],
    [{ status: 1, access_num: 0, accessed_num: 9 }, '生效中'],
  ])('status of %o', (s, want) => expect(shareStatusText(s)).toBe(want))

  it('the validity travels only as text, the password only when given', () => {
    expect(shareCreateBody('  ', 30)).toEqual({ access_num: 0, shared_info: '有效期:30 天' })
    expect(shareCreateBody(' pw ', 0)).toEqual({ access_pwd: 'pw', access_num: 0, shared_info: '有效期:永久' })
  })
})
