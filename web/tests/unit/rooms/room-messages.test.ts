import { describe, expect, it } from 'vitest'
import {
  canRecallRoomMsg,
  captionText,
  fromStoredRoomRow,
  mentionsMe,
  mergeRoomMessages,
  needsCaption,
  roomMessageFiles,
  unreadDividerIndex,
} from '@/views/messages/room/room-messages'
import type { RoomMessageItem } from '@/types/room'

const msg = (id: string, seq: number, over: Partial<RoomMessageItem> = {}): RoomMessageItem => ({
  id,
  room_id: 'r1',
  seq,
  sender_type: 0,
  sender_account_id: 'other',
  sender_agent_id: null,
  kind: 'text',
  content: id,
  status: 1,
  created_at: 1_700_000_000,
  ...over,
})
const ids = (list: RoomMessageItem[]) => list.map((m) => `${m.id}:${m.content}`)

describe('mergeRoomMessages', () => {
  const older = [msg('a', 1), msg('b', 2), msg('c', 3)]
  it.each([
    ['a newer page after the shown one', older, [msg('d', 4), msg('e', 5)], ['a:a', 'b:b', 'c:c', 'd:d', 'e:e']],
    ['an older page before it', [msg('d', 4)], older, ['a:a', 'b:b', 'c:c', 'd:d']],
    ['overlapping pages: one entry per id, the second list wins', older, [msg('c', 3, { content: 'C' }), msg('d', 4)], ['a:a', 'b:b', 'c:C', 'd:d']],
    ['unconfirmed (seq 0) first, equal seqs keep a before b', [msg('x', 0), msg('b', 2)], [msg('y', 0), msg('a', 2)], ['x:x', 'y:y', 'b:b', 'a:a']],
    ['entries without id are dropped', [msg('', 1)], [msg('a', 1)], ['a:a']],
  ])('%s', (_name, a, b, want) => {
    expect(ids(mergeRoomMessages(a, b))).toEqual(want)
  })
})

describe('fromStoredRoomRow', () => {
  it('keeps a recalled row recalled and reads the sender from the extra JSON', () => {
    const row = {
      id: 'm1', conversation_id: 'r1', role: 0, kind: '', content: '', seq: 7, created_at: 1_700_000_000_999, revoked: 1,
      agent_id: null, extra_json: '{"files":[],"sender_account_id":"acc2","sender_name":"林","sender_avatar":""}',
    }
    expect(fromStoredRoomRow(row)).toEqual({
      id: 'm1', room_id: 'r1', seq: 7, sender_type: 0, sender_account_id: 'acc2', sender_agent_id: null,
      kind: 'text', content: '', status: 2, created_at: 1_700_000_000, sender_name: '林', extra: { files: [] },
    })
    expect(fromStoredRoomRow({ id: 'm2', extra_json: '{bad', revoked: 0 })).toMatchObject({ status: 1, sender_account_id: null, seq: 0 })
  })
})

describe('canRecallRoomMsg', () => {
  const now = 1_700_000_000_000
  const mine = (over: Partial<RoomMessageItem>) => msg('m', 5, { sender_account_id: 'me', created_at: now / 1000, ...over })
  it.each([
    ['own text just sent', mine({}), true],
    ['own text 120 s old', mine({ created_at: (now - 120_000) / 1000 }), true],
    ['own text 121 s old', mine({ created_at: (now - 121_000) / 1000 }), false],
    ['time in milliseconds', mine({ created_at: now - 1000 }), true],
    ['no kind counts as text', mine({ kind: undefined }), true],
    ['own image', mine({ kind: 'image' }), false],
    ['already recalled', mine({ status: 2 }), false],
    ['still pending', mine({ _pending: true }), false],
    ['unknown time', mine({ created_at: 0 }), false],
    ["another person's", msg('m', 5, { created_at: now / 1000 }), false],
    ["an agent's with my account id", mine({ sender_type: 1 }), false],
  ])('%s → %s', (_name, m, want) => {
    expect(canRecallRoomMsg(m, 'me', now)).toBe(want)
  })
})

describe('mentionsMe', () => {
  const me = { id: 'me', name: ' 演示用户 ' }
  it.each([
    ['mention_account_ids', msg('m', 1, { extra: { mention_account_ids: ['me'] } }), '', true],
    ['mentions entries', msg('m', 1, { extra: { mentions: [{ account_id: 'me' }] } }), '', true],
    ['"@" and the trimmed name', msg('m', 1, { content: 'hi @演示用户 ok' }), '', true],
    ['"@" and the nickname', msg('m', 1, { content: '@小演' }), '小演', true],
    ['the name without "@"', msg('m', 1, { content: '演示用户' }), '', false],
    ['somebody else', msg('m', 1, { extra: { mention_account_ids: ['x'] }, content: '@林' }), '', false],
  ])('%s → %s', (_name, m, nick, want) => {
    expect(mentionsMe(m, me, nick)).toBe(want)
  })
  it('is false without an account', () => {
    expect(mentionsMe(msg('m', 1, { content: '@演示用户' }), null)).toBe(false)
  })
})

describe('roomMessageFiles', () => {
  it.each([
    ['files win', msg('m', 1, { files: [{ url: 'https://a/x' }], extra: { files: [{ url: 'https://b' }] } }), [{ url: 'https://a/x' }]],
    ['then extra.files', msg('m', 1, { extra: { files: [{ url: 'https://b' }] } }), [{ url: 'https://b' }]],
    [
      'a media message names its address',
      msg('m', 1, { kind: 'image', content: ' https://h/f/%E5%9B%BE.png ', extra: { size: 12 } }),
      [{ url: 'https://h/f/%E5%9B%BE.png', name: '图.png', media_kind: 'image', is_image: true, size: 12 }],
    ],
    ['a text that is an address is no attachment', msg('m', 1, { content: 'https://h/x' }), []],
  ])('%s', (_name, m, want) => {
    expect(roomMessageFiles(m)).toEqual(want)
  })
})

describe('time captions', () => {
  const at = (h: number, min: number, day = 10) => new Date(2026, 11, day, h, min).getTime() / 1000
  it.each([
    ['4 minutes apart share one caption', at(10, 0), at(10, 4), false],
    ['6 minutes apart get two', at(10, 0), at(10, 6), true],
    ['just after midnight starts a new day', at(23, 58, 9), at(0, 1, 10), true],
  ])('%s', (_name, first, second, want) => {
    expect(needsCaption(msg('b', 2, { created_at: second }), msg('a', 1, { created_at: first }))).toBe(want)
  })
  it('reads today, yesterday and older days', () => {
    const now = new Date(2026, 11, 10, 12, 0)
    expect(captionText(at(9, 5), now)).toBe('09:05')
    expect(captionText(at(21, 30, 9), now)).toBe('昨天 21:30')
    expect(captionText(at(8, 0, 1), now)).toBe('12月1日 08:00')
  })
})

describe('unreadDividerIndex', () => {
  const list = [msg('a', 1), msg('s', 2, { sender_type: 2 }), msg('own', 3, { sender_account_id: 'me' }), msg('b', 4)]
  it.each([
    ['first unread message from another person', 1, 3],
    ['no divider with a read mark of 0', 0, -1],
    ['nothing unread', 4, -1],
  ])('%s', (_name, readSeq, want) => {
    expect(unreadDividerIndex(list, readSeq, 'me')).toBe(want)
  })
})
