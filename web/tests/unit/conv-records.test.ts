import { describe, expect, it } from 'vitest'
import {
  mapPool,
  mergeConvMessages,
  normalizeDmMessage,
  normalizeFiles,
  rowToConvMessage,
  toConvMsgDto,
} from '@/views/messages/agent/conv-records'
import type { ConvMessage } from '@/types/conversation'
import { conv, row } from './conv-fakes'

const m = (id: string, created_at: number, over: Partial<ConvMessage> = {}): ConvMessage => ({
  id,
  message_id: id,
  message_role: 'user',
  message_content: id,
  message_info: {},
  created_at,
  ...over,
})
const ids = (list: ConvMessage[]) => list.map((x) => x.message_id)

describe('merge of the local page and the service page', () => {
  it.each([
    {
      name: 'service wins by key; local-only messages survive; order by time, stable',
      local: [m('a', 10, { message_content: 'old' }), m('b', 20), m('p', 25, { _pending: true })],
      fresh: [m('a', 10, { message_content: 'new' }), m('c', 20)],
      want: ['a', 'b', 'c', 'p'],
    },
    {
      name: 'a pending message confirmed by the service loses its pending look',
      local: [m('p', 30, { _pending: true })],
      fresh: [m('p', 30)],
      want: ['p'],
    },
    {
      name: 'a failed message the service lacks is kept',
      local: [m('f', 5, { _failed: true })],
      fresh: [m('x', 10)],
      want: ['f', 'x'],
    },
    {
      name: 'finished live reply dropped; streaming one newer than the service reply kept',
      local: [m('sse-1', 40, { _streaming: false, message_role: 'assistant' }), m('sse-2', 60, { _streaming: true, message_role: 'assistant' })],
      fresh: [m('r', 50, { message_role: 'assistant' })],
      want: ['r', 'sse-2'],
    },
    {
      name: 'streaming live reply not newer than the service reply is dropped (ms times compared as seconds)',
      local: [m('sse-3', 50_000, { _streaming: true, message_role: 'assistant' })],
      fresh: [m('r', 50_999, { message_role: 'assistant' })],
      want: ['r'],
    },
    {
      name: 'messages without keys are dropped on both sides, duplicates collapse',
      local: [m('', 1), m('a', 2), m('a', 2)],
      fresh: [m('', 3), m('b', 4), m('b', 4)],
      want: ['a', 'b'],
    },
  ])('$name', ({ local, fresh, want }) => {
    const out = mergeConvMessages(local, fresh)
    expect(ids(out)).toEqual(want)
    // every message the service returned is the service's copy
    for (const f of fresh) if (f.message_id) expect(out.find((x) => x.message_id === f.message_id)).toBe(fresh.findLast((x) => x.message_id === f.message_id))
  })

  it('overlays a kept live reply with the service copy of the same key and clears its flags', () => {
    const out = mergeConvMessages([m('sse-9', 90, { _streaming: true, _pending: true, message_role: 'assistant', extra: 1 })], [m('sse-9', 80, { message_content: 'final', message_role: 'assistant' })])
    expect(out).toHaveLength(1)
    expect(out[0]).toMatchObject({ message_content: 'final', extra: 1, _streaming: false, _pending: false, _failed: false })
  })
})

describe('record mappings', () => {
  it('normalises service messages: files from message_info or top level, role "1" is the agent', () => {
    const a = normalizeDmMessage({ id: 'm1', message_role: 1, message_content: 'hi', files: [{ url: 'http://x/a.PNG?x=1' }], seq: 3 })
    expect(a).toMatchObject({ id: 'm1', message_role: 'assistant', _streaming: false, seq: 3 })
    expect(a.files).toBeUndefined()
    expect(a.message_info.files).toEqual([{ url: 'http://x/a.PNG?x=1', name: '文件', media_kind: 'image', is_image: true }])
    const b = normalizeDmMessage({ message_id: 'm2', message_role: 'user', message_info: { files: [], tool_events: [{ id: 't' }] }, files: [{ url: 'u' }] })
    expect(b.id).toBe('m2')
    expect(b.message_info).toEqual({ files: [], tool_events: [{ id: 't' }] })
  })

  it.each([
    [{ url: 'http://x/a', mime: 'IMAGE/png' }, 'image', true],
    [{ url: 'http://x/a', name: 'song.FLAC' }, 'audio', false],
    [{ url: 'http://x/clip.mov?sig=1' }, 'video', false],
    [{ url: 'http://x/doc', media_kind: 'file', is_image: true }, 'image', true],
    [{ url: 'http://x/doc', media_kind: 'Document' }, 'document', false],
    [{ url: 'http://x/report.pdf' }, 'file', false],
  ])('normalizeFiles kind of %j is %s', (input, kind, image) => {
    expect(normalizeFiles([input])[0]).toMatchObject({ media_kind: kind, is_image: image })
  })

  it('normalizeFiles drops elements without a URL and non-lists', () => {
    expect(normalizeFiles([{ name: 'x' }, null, 'a'])).toEqual([])
    expect(normalizeFiles({ url: 'x' })).toEqual([])
  })

  it('maps host rows and back to the host form', () => {
    const r = { ...row('r1', 1, '答复', 7), extra_json: '{"files":[{"url":"u"}]}', created_at: 1_700_000_123_456 }
    const msg = rowToConvMessage(r)
    expect(msg).toMatchObject({ id: 'r1', message_id: 'r1', message_role: 'assistant', created_at: 1_700_000_123, seq: 7, kind: 'text' })
    expect(msg.message_info).toEqual({ files: [{ url: 'u' }] })
    expect(rowToConvMessage({ ...row('r2', 5, '', 0), extra_json: '[1]', created_at: undefined }).message_info).toEqual({})
    const dto = toConvMsgDto(msg, conv('td-1'))
    expect(Object.keys(dto ?? {})).toEqual(['id', 'agent_id', 'conversation_id', 'thread_id', 'role', 'kind', 'content', 'extra_json', 'seq', 'created_at'])
    expect(dto).toMatchObject({ id: 'r1', conversation_id: 'c-td-1', thread_id: 'td-1', role: 1, content: '答复', seq: 7 })
    expect(toConvMsgDto({ ...msg, _streaming: true }, conv('td-1'))).toBeNull()
    expect(toConvMsgDto({ ...msg, id: ' ', message_id: '' }, conv('td-1'))).toBeNull()
  })
})

describe('mapPool', () => {
  it('runs every item with at most `limit` at once', async () => {
    let running = 0
    let peak = 0
    const seen: number[] = []
    await mapPool([1, 2, 3, 4, 5, 6, 7], 3, async (x) => {
      running += 1
      peak = Math.max(peak, running)
      await new Promise((r) => setTimeout(r, 0))
      seen.push(x)
      running -= 1
    })
    expect(peak).toBe(3)
    expect(seen.sort()).toEqual([1, 2, 3, 4, 5, 6, 7])
    await expect(mapPool([], 4, async () => undefined)).resolves.toBeUndefined()
  })
})
