import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPageLogger, maskFields } from '@/host/logger'

const silent = { debug() {}, info() {}, warn() {}, error() {} }

describe('maskFields', () => {
  it('masks secret-looking keys at any object depth but leaves arrays alone', () => {
    const fields = {
      authToken: 'abc',
      nested: { Cookie: 'c=1', keep: 1, deeper: { Authorization: 'Bearer x' } },
      list: [{ token: 'visible' }],
      'url_sign=': 'q',
      plain: 'ok',
    }
    expect(maskFields(fields)).toEqual({
      authToken: '***',
      nested: { Cookie: '***', keep: 1, deeper: { Authorization: '***' } },
      list: [{ token: 'visible' }],
      'url_sign=': '***',
      plain: 'ok',
    })
    expect(fields.authToken).toBe('abc') // a copy is masked, not the caller's object
  })
})

describe('PageLogger', () => {
  let sent
  let release

  beforeEach(() => {
    vi.useFakeTimers()
    sent = []
    release = null
  })
  afterEach(() => vi.useRealTimers())

  const make = (opts = {}) =>
    createPageLogger({
      inShell: () => true,
      threshold: () => 'info',
      out: silent,
      send: async (line) => {
        sent.push(line)
        if (opts.slow) await new Promise((r) => (release = r))
      },
      ...opts,
    })

  it('sends 20 lines at once and the rest when the 200 ms timer fires', async () => {
    const log = make()
    for (let i = 0; i < 25; i++) log.info('t', `m${i}`, { token: 'x', i })
    await vi.advanceTimersByTimeAsync(0)
    expect(sent).toHaveLength(20)
    expect(sent[0]).toEqual({ level: 'info', module: 't', message: 'm0', fields: { token: '***', i: 0 } })
    await vi.advanceTimersByTimeAsync(199)
    expect(sent).toHaveLength(20)
    await vi.advanceTimersByTimeAsync(1)
    expect(sent.map((l) => l.message)).toEqual(Array.from({ length: 25 }, (_, i) => `m${i}`))
  })

  it('while a flush runs, new lines go out 200 ms after it ends, one call at a time', async () => {
    const log = make({ slow: true })
    log.warn('t', 'a')
    await vi.advanceTimersByTimeAsync(200) // first flush starts and hangs on line "a"
    expect(sent.map((l) => l.message)).toEqual(['a'])
    log.warn('t', 'b')
    await vi.advanceTimersByTimeAsync(1000) // timer fires while running: nothing more is sent
    expect(sent.map((l) => l.message)).toEqual(['a'])
    release()
    await vi.advanceTimersByTimeAsync(199)
    expect(sent).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(sent.map((l) => l.message)).toEqual(['a', 'b'])
    expect(sent[1].fields).toBeNull()
  })

  it('drops lines below the threshold and reads the threshold on every call', async () => {
    let level = 'warn'
    const log = make({ threshold: () => level })
    log.info('t', 'dropped')
    level = 'debug'
    log.debug('t', 'kept')
    await vi.advanceTimersByTimeAsync(200)
    expect(sent.map((l) => l.message)).toEqual(['kept'])
  })

  it('uses bv_log_level from local storage, "info" for anything else', async () => {
    const lines = []
    const out = { debug: (m) => lines.push(m), info: (m) => lines.push(m), warn: (m) => lines.push(m), error: (m) => lines.push(m) }
    const log = createPageLogger({ inShell: () => false, out })
    localStorage.setItem('bv_log_level', 'WARN')
    log.info('x', 'no')
    log.warn('x', 'yes')
    localStorage.setItem('bv_log_level', 'verbose')
    log.debug('x', 'no')
    log.info('x', 'info-again')
    localStorage.removeItem('bv_log_level')
    expect(lines).toEqual(['[x] yes', '[x] info-again'])
  })

  it('queues and sends nothing outside the shell', async () => {
    const log = make({ inShell: () => false })
    for (let i = 0; i < 25; i++) log.error('t', 'm')
    await vi.advanceTimersByTimeAsync(1000)
    expect(sent).toEqual([])
    expect(log.pending()).toBe(0)
  })

  it('loses a failed line and goes on with the next', async () => {
    const log = make({
      send: async (line) => {
        if (line.message === 'bad') throw new Error('x')
        sent.push(line)
      },
    })
    log.info('t', 'bad')
    log.info('t', 'good')
    await vi.advanceTimersByTimeAsync(200)
    expect(sent.map((l) => l.message)).toEqual(['good'])
  })
})
