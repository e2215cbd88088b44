import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { openPath, openUrl, revealInFolder } from '@/host/opener'
import { installShell, removeShell } from './shell-stub'

let opened: unknown[][]
beforeEach(() => {
  opened = []
  vi.stubGlobal('open', (...args: unknown[]) => {
    opened.push(args)
    return null
  })
})
afterEach(() => {
  vi.unstubAllGlobals()
  removeShell()
})

describe('openUrl', () => {
  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'mailto:a@b.c', 'bv://localhost/x', 'relative/path', '', null])(
    'refuses %s and opens nothing',
    async (url) => {
      const shell = installShell()
      const seen: string[] = []
      shell.opener.openUrl = async (u) => seen.push(u)
      expect(await openUrl(url)).toBe(false)
      expect(seen).toEqual([])
      expect(opened).toEqual([])
    },
  )

  it('hands http and https to the shell, and falls back to a window without opener or referrer', async () => {
    const shell = installShell()
    const seen: string[] = []
    shell.opener.openUrl = async (u) => seen.push(u)
    expect(await openUrl('https://example.com/a b')).toBe(true)
    expect(seen).toEqual(['https://example.com/a%20b'])
    expect(opened).toEqual([])
    shell.opener.openUrl = async () => {
      throw new Error('refused')
    }
    expect(await openUrl('http://example.com/')).toBe(true)
    removeShell()
    expect(await openUrl('https://example.org/')).toBe(true)
    expect(opened).toEqual([
      ['http://example.com/', '_blank', 'noopener,noreferrer'],
      ['https://example.org/', '_blank', 'noopener,noreferrer'],
    ])
  })
})

describe('local files', () => {
  it('opens and reveals through the shell only, false on a refusal', async () => {
    expect([await openPath('/home/u/a.pdf'), await revealInFolder('/home/u/a.pdf')]).toEqual([false, false])
    const shell = installShell()
    const seen: string[] = []
    shell.opener.openPath = async (p) => seen.push(`open ${p}`)
    shell.opener.revealItemInDir = async (p) => seen.push(`reveal ${p}`)
    expect([await openPath('/f/a.pdf'), await revealInFolder('/f/a.pdf'), await openPath('')]).toEqual([true, true, false])
    expect(seen).toEqual(['open /f/a.pdf', 'reveal /f/a.pdf'])
    shell.opener.openPath = async () => {
      throw new Error('outside the scope')
    }
    expect(await openPath('/etc/passwd')).toBe(false)
  })
})
