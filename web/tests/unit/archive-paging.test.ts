// The archive step of the full-screen list: what the host's archive answers
// decides whether its messages show, the "gone from the cloud" notice shows,
// or the list pages from the local copy and the service.
import { describe, expect, it, vi } from 'vitest'
import { archiveToConvMessage, useArchivePaging, type ArchiveHost } from '@/composables/chat/archive-paging'
import type { MessagesPage } from '@/types/host'

const row = (id: string, seq: number) => ({ id, role: 1, content: `c${id}`, created_at: 100 + seq, seq, extra_json: '{"files":[{"url":"u"}]}' })
const page = (messages: MessagesPage['messages'], over: Partial<MessagesPage> = {}): MessagesPage => ({ messages, exhausted: false, cloud_expired: false, ...over })

function make(answer: MessagesPage | null, expired = false, who = { accountId: 'me', conversationId: 'c1' }) {
  const host: ArchiveHost = { loadMessagesBefore: vi.fn(async () => answer), isCloudExpired: vi.fn(async () => expired) }
  return { host, archive: useArchivePaging(host, () => who) }
}

describe('archive paging', () => {
  it.each([
    ['a host without the command (null)', null, false, 'fallback', [], false],
    ['messages, some already shown', page([row('a', 1), row('b', 2), row('shown', 3)]), false, 'shown', ['a', 'b'], false],
    ['exhausted and expired in the cloud', page([], { exhausted: true, cloud_expired: true }), false, 'notice', [], true],
    ['nothing, and the host says expired', page([]), true, 'notice', [], true],
    ['nothing, not expired', page([]), false, 'fallback', [], false],
    ['the last messages of an expired cloud', page([row('a', 1)], { exhausted: true }), true, 'notice', ['a'], true],
  ])('%s', async (_name, answer, expired, step, ids, notice) => {
    const { host, archive } = make(answer, expired)
    expect(await archive.tryArchive(4, new Set(['shown']))).toBe(step)
    expect(host.loadMessagesBefore).toHaveBeenCalledWith('me', 'c1', 4, 30)
    expect(archive.archived.value.map((m) => m.id)).toEqual(ids)
    expect(archive.notice.value).toBe(notice)
  })

  it('never asks without an account, a conversation or a seq, and not again once the notice shows', async () => {
    for (const [who, seq] of [[{ accountId: '', conversationId: 'c1' }, 4], [{ accountId: 'me', conversationId: '' }, 4], [{ accountId: 'me', conversationId: 'c1' }, 0]] as const) {
      const { host, archive } = make(page([row('a', 1)]), false, who)
      expect(await archive.tryArchive(seq, new Set())).toBe('fallback')
      expect(host.loadMessagesBefore).not.toHaveBeenCalled()
    }
    const { host, archive } = make(page([], { cloud_expired: true }))
    await archive.tryArchive(4, new Set())
    expect(await archive.tryArchive(4, new Set())).toBe('notice')
    expect(host.loadMessagesBefore).toHaveBeenCalledTimes(1)
    archive.reset()
    expect([archive.notice.value, archive.archived.value]).toEqual([false, []])
  })

  it('asks whether the cloud expired once per conversation when nothing older remains', async () => {
    const { host, archive } = make(null, true)
    await archive.checkExpired()
    await archive.checkExpired()
    expect(host.isCloudExpired).toHaveBeenCalledTimes(1)
    expect(archive.notice.value).toBe(true)
  })

  it('maps archived rows: ids, roles, text, numbers and files from extra_json', () => {
    expect(archiveToConvMessage({ content: 'x' })).toBeNull()
    expect(archiveToConvMessage({ message_id: 'm', message_role: 'user', message_content: 't', extra_json: 'not json' })).toMatchObject({
      id: 'm', message_role: 'user', message_content: 't', created_at: 0, seq: 0, message_info: {},
    })
    expect(archiveToConvMessage(row('a', 2))).toMatchObject({ id: 'a', message_id: 'a', message_role: 'assistant', seq: 2, created_at: 102, message_info: { files: [{ url: 'u' }] } })
    expect(archiveToConvMessage({ id: 's', role: 2 })?.message_role).toBe('system')
  })
})
