import { afterEach, describe, expect, it } from 'vitest'
import { useStoredFlag } from '@/composables/use-stored'

afterEach(() => localStorage.clear())

describe('stored settings', () => {
  // [stored text, default, value read]
  it.each([
    [null, true, true],
    ['0', true, false],
    ['1', true, true],
    ['junk', true, true],
    [null, false, false],
    ['1', false, true],
    ['junk', false, false],
  ])('flag stored as %j with default %s reads %s, and is written as "1"/"0" only on a change', (raw, fallback, value) => {
    if (raw !== null) localStorage.setItem('bv_room_member_panel', raw)
    const flag = useStoredFlag('bv_room_member_panel', fallback)
    expect(flag.value).toBe(value)
    expect(localStorage.getItem('bv_room_member_panel')).toBe(raw)
    flag.value = !value
    expect(localStorage.getItem('bv_room_member_panel')).toBe(value ? '0' : '1')
  })
})
