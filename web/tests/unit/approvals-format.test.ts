import { describe, expect, it } from 'vitest'
import {
  decidedCommandLine,
  decidedStatus,
  decidedTime,
  decorate,
  formatRemain,
  isDisabled,
  isExpired,
  joinDecided,
  parsePayloadPreview,
  remainPercent,
  riskBarClass,
  riskMeta,
  tabFromQuery,
  tick,
} from '@/views/approvals/approval-format'

describe('payload preview parser', () => {
  it.each([
    ['JSON with cmd, workdir and note', JSON.stringify({ cmd: ' make all ', workdir: '/src', note: 'build' }), { command: 'make all', cwd: '/src', reason: 'build', isJson: true }],
    ['JSON key order decides the command', JSON.stringify({ url: 'https://x', path: '/p' }), { command: '/p', isJson: true }],
    ['JSON of other texts: first three non-empty as key=value', JSON.stringify({ a: 'x', b: '', c: ' y ', n: 3, d: 'z', e: 'w' }), { command: 'a=x c=y d=z', isJson: true }],
    ['plain command', '  rm -rf ./build  ', { command: 'rm -rf ./build', raw: 'rm -rf ./build', isJson: false }],
    ['JSON array is raw text', '[1,2]', { command: '[1,2]', isJson: false }],
    ['JSON number is raw text', '42', { command: '42', isJson: false }],
    ['empty', '   ', { command: '', raw: '', isJson: false }],
  ])('%s', (_name, input, want) => {
    expect(parsePayloadPreview(input)).toMatchObject(want)
  })
})

describe('risk levels', () => {
  it.each([
    [undefined, 'L1 低风险', 'bar-l1'],
    [0, 'L1 低风险', 'bar-l1'],
    ['abc', 'L1 低风险', 'bar-l1'],
    ['2', 'L2 中风险', 'bar-l2'],
    [3, 'L3 高风险', 'bar-l3'],
    [5, 'L3 高风险', 'bar-none'],
  ])('%s → %s', (level, label, bar) => {
    expect(riskMeta(level).label).toBe(label)
    expect(riskBarClass(level)).toBe(bar)
  })
})

describe('countdown and expiry', () => {
  it.each([
    [125, '02:05'],
    [600, '10:00'],
    [59.7, '00:59'],
    [-3, '00:00'],
    ['x', '00:00'],
    [6001, '100:01'],
  ])('formatRemain(%s) = %s', (s, want) => expect(formatRemain(s)).toBe(want))

  it('a record of 125 s counts down to expired after 125 ticks, and the bar empties', () => {
    const rec = decorate({ id: 'a', remain_seconds: 125 })
    const list = [rec]
    expect(remainPercent(rec)).toBe(100)
    for (let i = 0; i < 124; i += 1) tick(list)
    expect(isExpired(rec)).toBe(false)
    tick(list)
    expect([rec._remain, isExpired(rec), isDisabled(rec), remainPercent(rec)]).toEqual([0, true, true, 0])
    tick(list)
    expect(rec._remain).toBe(0)
  })

  it.each([
    ['missing remain', {}, 0],
    ['negative', { remain_seconds: -5 }, 0],
    ['text number', { remain_seconds: '30' }, 30],
  ])('decorate: %s', (_n, rec, remain) => expect(decorate(rec)._remain).toBe(remain))

  it('records that failed or are leaving stop counting and are disabled', () => {
    const failed = { ...decorate({ id: 'f', remain_seconds: 10 }), _error: true }
    const leaving = { ...decorate({ id: 'l', remain_seconds: 10 }), _leaving: true }
    const busy = { ...decorate({ id: 'b', remain_seconds: 10 }), _busy: true }
    tick([failed, leaving, busy])
    expect([failed._remain, leaving._remain, busy._remain]).toEqual([10, 10, 9])
    expect([failed, leaving, busy].map(isDisabled)).toEqual([true, true, true])
    expect(isExpired(failed)).toBe(false)
  })
})

describe('decided list', () => {
  const now = new Date(2026, 5, 15, 12, 0, 0)
  it.each([
    [{ _result: 'rejected' as const }, 'rejected'],
    [{ expires_at: now.getTime() / 1000 - 10 }, 'expired'],
    [{ expires_at: now.getTime() + 10_000 }, 'approved'],
    [{}, 'approved'],
  ])('status of %o is %s', (rec, want) => expect(decidedStatus(rec, now.getTime())).toBe(want))

  it.each([
    [{ action: 'shell', payload_preview: 'shell ls' }, 'shell ls'],
    [{ action: 'shell', payload_preview: 'ls -la' }, 'shell · ls -la'],
    [{ payload_preview: JSON.stringify({ path: '/a' }) }, 'action · /a'],
    [{ action: ' ' }, 'action · —'],
  ])('command line of %o', (rec, want) => expect(decidedCommandLine(rec)).toBe(want))

  it.each([
    [new Date(2026, 5, 15, 8, 5), '今天 08:05'],
    [new Date(2026, 5, 14, 23, 59), '昨天 23:59'],
    [new Date(2026, 4, 3, 7, 0), '5/3 07:00'],
  ])('time %s', (d, want) => {
    expect(decidedTime(d.getTime(), now)).toBe(want)
    expect(decidedTime(Math.floor(d.getTime() / 1000), now)).toBe(want)
  })

  it('joins approved, rejected and expired newest first, keeping equal times in order', () => {
    const list = joinDecided({
      approved: [{ id: 'a1', created_at: 5 }, { id: 'a2', created_at: 9 }],
      rejected: [{ id: 'r1', created_at: 5 }],
      expired: [{ id: 'e1' }],
    })
    expect(list.map((r) => [r.id, r._result])).toEqual([
      ['a2', 'approved'],
      ['a1', 'approved'],
      ['r1', 'rejected'],
      ['e1', 'expired'],
    ])
  })

  it.each([
    ['done', 'done'],
    ['approved', 'done'],
    ['pending', 'pending'],
    [undefined, 'pending'],
    [['approved'], 'done'],
  ])('route tab %s → %s', (q, want) => expect(tabFromQuery(q)).toBe(want))
})
