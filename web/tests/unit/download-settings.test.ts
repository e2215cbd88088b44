import { beforeEach, describe, expect, it } from 'vitest'
import { autoDownloadMaxBytes, downloadSettings, normalizeAutoDownloadMB, reloadDownloadSettings, setAutoDownloadMaxMB } from '@/composables/download-settings'
import { formatBytes } from '../../src/lib/format-bytes'

describe('download setting', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    [null, 20],
    ['not json', 20],
    ['{}', 20],
    ['{"autoDownloadMaxMB":null}', 20],
    ['{"autoDownloadMaxMB":0}', 0],
    ['{"autoDownloadMaxMB":7.9}', 7],
    ['{"autoDownloadMaxMB":5000}', 2048],
    ['{"autoDownloadMaxMB":-3}', 0],
  ])('stored %s reads as %s', (raw, mb) => {
    if (raw !== null) localStorage.setItem('bv.settings.v1', raw)
    reloadDownloadSettings()
    expect(downloadSettings.autoDownloadMaxMB).toBe(mb)
  })

  it('normalises, stores and derives the byte cap', () => {
    expect([normalizeAutoDownloadMB(''), normalizeAutoDownloadMB('abc'), normalizeAutoDownloadMB(Infinity)]).toEqual([0, 20, 20])
    expect(setAutoDownloadMaxMB('5000')).toBe(2048)
    expect(JSON.parse(localStorage.getItem('bv.settings.v1')!)).toEqual({ autoDownloadMaxMB: 2048 })
    expect(autoDownloadMaxBytes()).toBe(2048 * 1048576)
    setAutoDownloadMaxMB(0)
    expect(autoDownloadMaxBytes()).toBe(0)
  })
})

describe('formatBytes', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.00 GB'],
    [3 * 1073741824, '3.00 GB'],
    [-5, '0 B'],
    ['x', '0 B'],
  ])('%s → %s', (v, s) => expect(formatBytes(v)).toBe(s))
})
