import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { createRoomIngestQueue } from '@/views/messages/room/ingest-queue'
import { useRoomScroll } from '@/views/messages/room/room-scroll'
import { filterCandidates, mentionQuery, pickMention } from '@/views/messages/room/mention-input'
import { dispatchFailureText, dispatchReasonText } from '@/views/messages/room/send-rules'
import { createTitleFlash, shouldSignal } from '@/views/messages/room/title-flash'
import { filterSidebar, groupTitle, parseSectionCollapsed, roomsByTime } from '@/views/messages/sidebar/sidebar-model'
import type { RoomMessageItem, RoomRecord } from '@/types/room'

const msg = (id: string, over: Partial<RoomMessageItem> = {}): RoomMessageItem => ({
  id, room_id: 'r', seq: 1, sender_type: 0, sender_account_id: 'other', sender_agent_id: null, content: id, status: 1, created_at: 1, ...over,
})

describe('room ingest hand-over', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('stores every page handed over within the wait, once per id, the latest copy winning', async () => {
    const calls: Array<[string, string[]]> = []
    const q = createRoomIngestQueue({ delayMs: 500, ingest: async (room, list) => void calls.push([room, list.map((m) => `${m.id}:${m.content}`)]) })
    q.schedule('r1', [msg('a'), msg('b')])
    vi.advanceTimersByTime(300)
    q.schedule('r1', [msg('b', { content: 'B' }), msg('c')])
    q.schedule('r2', [msg('x')])
    vi.advanceTimersByTime(499)
    expect(calls).toEqual([])
    vi.advanceTimersByTime(1)
    expect(calls).toEqual([['r1', ['a:a', 'b:B', 'c:c']], ['r2', ['x:x']]])
    q.schedule('r1', [msg('d')])
    q.cancelAll()
    vi.advanceTimersByTime(1000)
    expect(calls).toHaveLength(2)
  })

  it('reports a failed hand-over', async () => {
    const onError = vi.fn()
    const q = createRoomIngestQueue({ delayMs: 500, ingest: () => Promise.reject(new Error('store down')), onError })
    q.schedule('r1', [msg('a')])
    await vi.advanceTimersByTimeAsync(500)
    expect(onError).toHaveBeenCalledWith(new Error('store down'))
  })
})

describe('dispatch failures', () => {
  it.each([
    ['not_in_room', '不在房间'],
    ['hub_timeout', '网关返回错误'],
    ['hub_unreachable', '网关不可达'],
    ['offline', 'offline'],
    ['', '未知原因'],
  ])('reason %j reads %s', (reason, want) => {
    expect(dispatchReasonText(reason)).toBe(want)
  })

  it('names each agent, or the first 8 characters of its id', () => {
    const names: Record<string, string> = { a1: 'Hermes' }
    expect(dispatchFailureText([{ agent_id: 'a1', reason: 'no_gateway' }, { agent_id: 'agt_123456789', reason: 'x' }], (id) => names[id] || '')).toBe(
      'Hermes（智能体未接入网关），agt_1234（x）',
    )
  })
})

describe('composer mentions', () => {
  it.each([
    ['@', ''],
    ['hi @ab', 'ab'],
    ['mail me@ab', null],
    ['x9@ab', null],
    ['@ab cd', null],
    ['(@林', '林'],
    ['a @@b', null],
    ['@@', null],
    ['hi\t@ab', 'ab'],
    ['全角\u3000@林', '林'],
    ['@ab\u3000', null],
    ['_@ab', null],
    ['é@ab', 'ab'],
    ['中文@', ''],
  ])('%j → %j', (before, want) => {
    expect(mentionQuery(before)).toBe(want)
  })

  it('reads a long draft the same as a short one', () => {
    const long = '今天的进度：接口联调完成，请看一下。'.repeat(20_000)
    expect(mentionQuery(`${long} @Al`)).toBe('Al')
    expect(mentionQuery(`${long}@Al`)).toBe('Al')
    expect(mentionQuery(long)).toBeNull()
  })

  it('picking replaces the "@" and the query, keeps the blank before it and puts the caret after the new blank', () => {
    const text = 'hello @ab tail'
    expect(pickMention(text, 9, 'Alex Chen')).toEqual({ text: 'hello @Alex Chen  tail', caret: 17 })
    expect(pickMention('', 0, '林')).toEqual({ text: '@林 ', caret: 3 })
  })

  it('filters candidates by name, ignoring case', () => {
    const c = (name: string) => ({ key: name, kind: 'human' as const, name, avatar: '', online: false })
    expect(filterCandidates([c('Alex'), c('林小雨'), c('ALEXA')], 'al').map((x) => x.name)).toEqual(['Alex', 'ALEXA'])
  })
})

describe('title flash and beep rules', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    ["another person's message while hidden", msg('m'), false, true],
    ['while the window is visible', msg('m'), true, false],
    ['own message', msg('m', { sender_account_id: 'me' }), false, false],
    ['recalled', msg('m', { status: 2 }), false, false],
    ['system line', msg('m', { sender_type: 2 }), false, false],
    ['notice kind', msg('m', { kind: 'notice' }), false, false],
  ])('%s → %s', (_name, m, visible, want) => {
    expect(shouldSignal(m, 'me', visible)).toBe(want)
  })

  it('three messages make the title alternate with "[3] " every 900 ms until stopped', () => {
    const doc = { title: 'Brivane' }
    const flash = createTitleFlash(doc)
    flash.bump()
    flash.bump()
    flash.bump()
    const seen = new Set<string>()
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(900)
      seen.add(doc.title)
    }
    expect(seen).toEqual(new Set(['Brivane', '[3] Brivane']))
    flash.stop()
    vi.advanceTimersByTime(5000)
    expect(doc.title).toBe('Brivane')
    expect(flash.count).toBe(0)
  })
})

describe('sidebar lists', () => {
  const room = (id: string, type: number, over: Partial<RoomRecord> = {}): RoomRecord => ({ id, type, ...over })

  it('orders by newest message, seconds and milliseconds alike, keeping ties in list order', () => {
    const rooms = [
      room('g1', 1, { last_message_at: 1_700_000_100 }),
      room('g2', 1, { last_message_at: 1_700_000_300 }),
      room('g3', 1, { last_message_at: 1_700_000_200_500 }),
      room('d1', 0, { last_message_at: 1_800_000_000 }),
      room('g4', 1, { last_message_at: 1_700_000_300_000 }),
    ]
    expect(roomsByTime(rooms, 1).map((r) => r.id)).toEqual(['g2', 'g4', 'g3', 'g1'])
  })

  it.each([
    ['empty search: everything', '', [1, 1, 2], false],
    ['a one-to-one preview matches', '三点', [0, 0, 1], false],
    ['the peer remark matches, case-insensitive', 'XIAOYU', [0, 0, 1], false],
    ['nothing matches', 'zzz', [0, 0, 0], true],
  ])('%s', (_name, search, counts, noMatch) => {
    const out = filterSidebar(
      search,
      [{ id: 'a', name: 'Hermes' }],
      [room('g', 1, { title: '产品讨论组' })],
      [room('d1', 0, { peer_remark: 'xiaoyu', last_message_preview: '下午三点' }), room('d2', 0, { peer_name: 'Alex' })],
    )
    expect([out.agents.length, out.groups.length, out.dms.length]).toEqual(counts)
    expect(out.noMatch).toBe(noMatch)
  })

  it.each([
    ['none', [], '群聊'],
    ['three short names', ['林', 'Alex', '王'], '林、Alex、王'],
    ['four names', ['林', 'Alex', '王', '赵'], '林、Alex、王 等 4 人'],
    ['three 30-character names: the first with the suffix', ['a'.repeat(30), 'b'.repeat(30), 'c'.repeat(30)], `${'a'.repeat(30)} 等 3 人`],
    ['one name of 70 characters is cut', ['x'.repeat(70)], 'x'.repeat(64)],
  ])('group title of %s', (_name, names, want) => {
    expect(groupTitle(names)).toBe(want)
  })

  it.each([
    ['missing record', null, { agents: false, groups: false, contacts: false }],
    ['unreadable JSON', '{', { agents: false, groups: false, contacts: false }],
    ['a non-boolean agents value is ignored', '{"agents":"yes","groups":true}', { agents: false, groups: true, contacts: false }],
  ])('collapse state: %s', (_name, stored, want) => {
    expect(parseSectionCollapsed(stored)).toEqual(want)
  })
})

describe('scrolling a room to its end', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['late content is caught in the next frame', 1000, 1300, 1300],
    ['a reader who scrolled up in between keeps the place', 400, 1000, 400],
  ])('%s', async (_what, readerTop, heightLater, expected) => {
    const frames: Array<() => void> = []
    vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb))
    const el = { scrollTop: 0, scrollHeight: 1000, clientHeight: 300 }
    const scroll = useRoomScroll(ref(el as unknown as HTMLElement), () => {})
    const done = scroll.scrollBottom()
    await nextTick()
    expect(el.scrollTop).toBe(1000)
    el.scrollTop = readerTop
    el.scrollHeight = heightLater
    frames.splice(0).forEach((f) => f())
    await done
    expect(el.scrollTop).toBe(expected)
  })
})
