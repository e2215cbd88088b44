import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import Avatar from '@/components/Avatar.vue'
import { agentKind, agentKindLabel, agentStatusLine } from '@/lib/agent-kind'
import { contactDisplayName } from '@/lib/contact-name'
import { formatRelativeTime, formatShortTime, toEpochSeconds } from '@/lib/time-format'
import { isMentioned } from '@/lib/mentions'
import { useDelayedFlag } from '@/composables/delayed-flag'
import { installShell, removeShell } from './shell-stub'

const at = (y, mo, d, hh = 0, mm = 0, ss = 0) => new Date(y, mo - 1, d, hh, mm, ss)
const secs = (date) => Math.floor(date.getTime() / 1000)

describe('time labels', () => {
  it.each([
    [1_700_000_000_123, 1_700_000_000],
    [1_700_000_000.9, 1_700_000_000],
    [-5, 0],
    ['abc', 0],
    ['', 0],
    [null, 0],
    [Infinity, 0],
  ])('toEpochSeconds(%j) = %j', (v, expected) => {
    expect(toEpochSeconds(v)).toBe(expected)
  })

  it.each([
    ['30 s ago', at(2026, 3, 10, 12, 0, 0), at(2026, 3, 10, 12, 0, 30), '刚刚', '12:00'],
    ['5 min ago', at(2026, 3, 10, 12, 0, 0), at(2026, 3, 10, 12, 5, 0), '5 分钟前', '12:00'],
    ['earlier today', at(2026, 3, 10, 8, 7, 0), at(2026, 3, 10, 12, 0, 0), '08:07', '08:07'],
    ['10 min before midnight', at(2026, 3, 9, 23, 50, 0), at(2026, 3, 10, 0, 20, 0), '30 分钟前', '3/9'],
    ['2 h before midnight', at(2026, 3, 9, 22, 0, 0), at(2026, 3, 10, 0, 30, 0), '昨天', '3/9'],
    ['three days ago', at(2026, 3, 7, 12, 0, 0), at(2026, 3, 10, 12, 0, 0), '3 天前', '3/7'],
    ['two weeks ago', at(2026, 2, 24, 12, 0, 0), at(2026, 3, 10, 12, 0, 0), '2/24', '2/24'],
  ])('%s', (_n, moment, now, relative, short) => {
    expect(formatRelativeTime(secs(moment), now)).toBe(relative)
    expect(formatShortTime(moment.getTime(), now)).toBe(short) // milliseconds accepted too
  })

  it('gives the empty text for no time', () => {
    expect(formatRelativeTime(0)).toBe('')
    expect(formatShortTime(undefined)).toBe('')
  })
})

describe('agent, contact and room helpers', () => {
  it.each([
    [{ agent_type: 'DEEPSEEK_TESSALY' }, 'qtv', 'QTV'],
    [{ agent_type: 'my-qtv' }, 'qtv', 'QTV'],
    [{ agent_type: 'HERMES' }, 'agent', 'HERMES'],
    [{}, 'agent', 'HERMES'],
    [null, 'agent', 'HERMES'],
  ])('kind of %j', (agent, kind, label) => {
    expect(agentKind(agent)).toBe(kind)
    expect(agentKindLabel(agent)).toBe(label)
  })

  it.each([
    [{ status: 1, conversation_count: 3 }, '3 个会话 · 在线'],
    [{ status: 0, conversation_count: 0 }, '0 个会话 · 离线'],
    [{ status: 0 }, '离线 · 未配对'],
    [{ status: 1, bot_id: 'b' }, '在线'],
    [{ status: 1, conversation_count: -1, bot_id: 'b' }, '在线'],
  ])('status line of %j', (agent, line) => {
    expect(agentStatusLine(agent)).toBe(line)
  })

  it('names contacts', () => {
    expect(contactDisplayName({ peer_remark: '', peer_name: 'Ann', title: 'T' })).toBe('Ann')
    expect(contactDisplayName({})).toBe('未命名联系人')
  })

  it.each([
    [{ unread_count: 1, last_message_extra: { mention_account_ids: [7] } }, { id: '7' }, true],
    [{ unread_count: 1, last_message_extra: { mentions: [{ account_id: '7' }] } }, { id: 7 }, true],
    [{ unread_count: 1, last_message_preview: 'hi @Ann!' }, { id: 1, name: ' Ann ' }, true],
    [{ unread_count: 0, last_message_preview: 'hi @Ann!' }, { id: 1, name: 'Ann' }, false],
    [{ unread_count: 2, last_message_preview: 'hi @' }, { id: 1, name: '  ' }, false],
    [{ unread_count: 2 }, null, false],
  ])('isMentioned %#', (room, me, expected) => {
    expect(isMentioned(room, me)).toBe(expected)
  })
})

describe('useDelayedFlag', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('turns true only after the delay and falls at once', async () => {
    const loading = ref(false)
    let flag
    mount(defineComponent({ setup: () => ((flag = useDelayedFlag(loading)), () => h('i')) }))
    loading.value = true
    await nextTick()
    vi.advanceTimersByTime(299)
    expect(flag.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(flag.value).toBe(true)
    loading.value = false
    await nextTick()
    expect(flag.value).toBe(false)
    loading.value = true // a quick load never shows
    await nextTick()
    vi.advanceTimersByTime(100)
    loading.value = false
    await nextTick()
    vi.advanceTimersByTime(1000)
    expect(flag.value).toBe(false)
  })
})

describe('Avatar', () => {
  afterEach(removeShell)

  it.each([
    [120, '99+'],
    [7.8, '7'],
    ['new', 'new'],
    [0, null],
    ['0', null],
    ['', null],
  ])('badge %j shows %j', (badge, text) => {
    const w = mount(Avatar, { props: { badge, name: 'x' } })
    const b = w.find('.bv-avatar-badge')
    if (text === null) expect(b.exists()).toBe(false)
    else expect(b.text()).toBe(text)
  })

  it('shows "?" at 10 px for a blank name, and the initial after a picture error', async () => {
    const w = mount(Avatar, { props: { name: '   ', size: 20, mode: 'initial', src: 'x.png' } })
    expect(w.find('.bv-avatar-initial').text()).toBe('?')
    expect(w.find('.bv-avatar').attributes('style')).toContain('font-size: 10px')
    const p = mount(Avatar, { props: { name: 'bob', src: 'https://cdn.example/a.png?sig=secret' } })
    await p.find('img').trigger('error')
    expect(p.find('.bv-avatar-initial').text()).toBe('B')
  })

  it('uses the host avatar cache in the shell, and the remote address when it fails', async () => {
    const shell = installShell({ invoke: async (name, args) => (args.url.includes('ok') ? '/data/files/avatars/ab.png' : Promise.reject(new Error('http 404'))) })
    const ok = mount(Avatar, { props: { name: 'a', src: 'https://cdn.example/ok.png' } })
    const bad = mount(Avatar, { props: { name: 'b', src: 'https://cdn.example/bad.png' } })
    const local = mount(Avatar, { props: { name: 'c', src: 'data:image/png;base64,AAAA' } })
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
    expect(ok.find('img').attributes('src')).toBe(`bvfile://localhost/${encodeURIComponent('/data/files/avatars/ab.png')}`)
    expect(bad.find('img').attributes('src')).toBe('https://cdn.example/bad.png')
    expect(local.find('img').attributes('src')).toBe('data:image/png;base64,AAAA')
    expect(shell.calls.map((c) => c.name)).toEqual(['avatar_cache', 'avatar_cache'])
  })
})
