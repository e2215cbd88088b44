import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createConversationLoader } from '@/views/messages/agent/conversation-loader'
import { createFirstRunSync } from '@/views/messages/agent/first-run-sync'
import { agent, conv, flush, makeDeps, row, svcMsg } from './conv-fakes'

beforeEach(() => localStorage.clear())
afterEach(() => vi.useRealTimers())

describe('loading a conversation', () => {
  it('opens from the local copy before the service answers, then merges and keeps the newest 12, handing the page to the host', async () => {
    const f = makeDeps()
    const c = conv('td-1')
    f.deps.store.conversations = [c]
    f.on('recentConvMessages', () => Array.from({ length: 30 }, (_, i) => row(`m${i + 1}`, i % 2, `local ${i + 1}`, i + 1)))
    let answer: (v: unknown) => void = () => {}
    f.on('listMessages', () => new Promise((r) => (answer = r)))
    const loader = createConversationLoader(f.deps)
    const done = loader.loadConvMessages(agent, c)
    await flush()
    const st = f.deps.store
    expect(st.convState['td-1']).toBe('ready')
    expect(st.convMessages['td-1']?.map((m) => m.id)).toEqual(Array.from({ length: 12 }, (_, i) => `m${i + 19}`))
    answer({ list: [svcMsg('m30', 'assistant', 'service 30', 30, 300), svcMsg('m31', 'user', 'new', 31, 310)], has_more: true })
    await done
    expect(st.convMessages['td-1']?.slice(-2).map((m) => m.message_content)).toEqual(['service 30', 'new'])
    expect(st.convMessages['td-1']).toHaveLength(12)
    expect(loader.convNoMore['td-1']).toBe(false)
    expect(f.named('listMessages')[0]?.args).toEqual([agent.id, 'c-td-1', { limit: 20 }])
    const ingested = f.named('ingestConvMessages')[0]?.args[0] as { id: string; role: number }[]
    expect(ingested.map((d) => [d.id, d.role])).toEqual([['m30', 1], ['m31', 0]])
  })

  it.each([
    { name: 'local rows and a failing service: ready, no error', local: [row('a', 0, 'x', 1)], fail: true, state: 'ready', noMore: false },
    { name: 'nothing anywhere: empty and no more', local: null, fail: false, state: 'empty', noMore: true },
    { name: 'nothing local and a failing service: error with the message', local: null, fail: true, state: 'error', noMore: false },
  ])('$name', async ({ local, fail, state, noMore }) => {
    const f = makeDeps()
    f.on('recentConvMessages', () => local)
    f.on('listMessages', () => (fail ? Promise.reject(new Error('服务暂时不可用')) : { list: [], has_more: false }))
    const loader = createConversationLoader(f.deps)
    await loader.loadConvMessages(agent, conv('td-2'))
    expect(f.deps.store.convState['td-2']).toBe(state)
    expect(f.deps.store.convError['td-2']).toBe(state === 'error' ? '服务暂时不可用' : '')
    expect(Boolean(loader.convNoMore['td-2'])).toBe(noMore)
    expect(f.deps.store.convMessages['td-2']).toBeDefined()
  })

  it('an unauthorized answer stops without touching the state', async () => {
    const f = makeDeps()
    f.on('listMessages', () => Promise.reject(Object.assign(new Error('登录已过期'), { code: 'unauthorized' })))
    await createConversationLoader(f.deps).loadConvMessages(agent, conv('td-3'))
    expect(f.deps.store.convState['td-3']).toBe('loading')
    expect(f.deps.store.convError['td-3']).toBe('')
  })
})

describe('older pages and catch-up', () => {
  it('asks the local copy first; only when it has nothing, the service with before = the oldest id', async () => {
    const f = makeDeps()
    const c = conv('td-4')
    const loader = createConversationLoader(f.deps)
    f.deps.store.convMessages['td-4'] = [{ id: 'm5', message_id: 'm5', message_role: 'user', message_content: '', message_info: {}, created_at: 50, seq: 5 }]
    f.on('convMessagesBefore', () => [row('m4', 1, 'four', 4), row('m5', 0, 'dup', 5)])
    await loader.loadOlderConvMessages(agent, c)
    expect(f.deps.store.convMessages['td-4']?.map((m) => m.id)).toEqual(['m4', 'm5'])
    expect(f.named('listMessages')).toHaveLength(0)

    f.on('convMessagesBefore', () => [row('m4', 1, 'four', 4)])
    await loader.loadOlderConvMessages(agent, c)
    expect(f.named('listMessages')).toHaveLength(0)

    f.on('convMessagesBefore', () => null)
    f.on('listMessages', () => ({ list: [svcMsg('m3', 'user', 'three', 3)], has_more: false }))
    await loader.loadOlderConvMessages(agent, c)
    expect(f.named('listMessages')[0]?.args).toEqual([agent.id, 'c-td-4', { limit: 20, before: 'm4' }])
    expect(f.deps.store.convMessages['td-4']?.map((m) => m.id)).toEqual(['m3', 'm4', 'm5'])
    expect(loader.convNoMore['td-4']).toBe(true)
    await loader.loadOlderConvMessages(agent, c)
    expect(f.named('listMessages')).toHaveLength(1)
  })

  it('a message the page created (seq 0) skips the local step', async () => {
    const f = makeDeps()
    const loader = createConversationLoader(f.deps)
    f.deps.store.convMessages['td-5'] = [{ id: 'cid-1', message_id: 'cid-1', message_role: 'user', message_content: 'x', message_info: {}, created_at: 1, seq: 0 }]
    await loader.loadOlderConvMessages(agent, conv('td-5'))
    expect(f.named('convMessagesBefore')).toHaveLength(0)
    expect(f.named('listMessages')[0]?.args[2]).toEqual({ limit: 20, before: 'cid-1' })
  })

  it('a catch-up keeps every merged message in the same list, runs once per thread and stores nothing', async () => {
    const f = makeDeps()
    const loader = createConversationLoader(f.deps)
    const page = Array.from({ length: 20 }, (_, i) => svcMsg(`s${i}`, 'assistant', `${i}`, i + 1))
    f.on('listMessages', () => ({ list: page, has_more: true }))
    f.deps.store.convMessages['td-6'] = Array.from({ length: 5 }, (_, i) => ({ id: `old${i}`, message_id: `old${i}`, message_role: 'user', message_content: '', message_info: {}, created_at: 0 }))
    f.deps.store.convState['td-6'] = 'empty'
    const list = f.deps.store.convMessages['td-6']
    await Promise.all([loader.syncMissedConvMessages(agent, conv('td-6')), loader.syncMissedConvMessages(agent, conv('td-6'))])
    expect(f.named('listMessages')).toHaveLength(1)
    expect(f.deps.store.convMessages['td-6']).toBe(list)
    expect(list).toHaveLength(25)
    expect(f.deps.store.convState['td-6']).toBe('ready')
    expect(f.named('ingestConvMessages')).toHaveLength(0)
  })

  it('clearing unread copies the highest seq and the read mark answer', async () => {
    const f = makeDeps()
    const c = conv('td-7', { unread_count: 4 })
    f.deps.store.convMessages['td-7'] = [{ id: 'a', message_role: 'assistant', message_content: '', message_info: {}, created_at: 1, seq: 9 }]
    f.on('markConversationRead', () => ({ unread_count: '0', last_read_seq: 11 }))
    await createConversationLoader(f.deps).clearConvUnread(c)
    expect(c).toMatchObject({ unread_count: 0, last_read_seq: 11 })
    expect(f.named('markConversationRead')[0]?.args).toEqual([agent.id, 'c-td-7'])
  })
})

describe('first-run sync', () => {
  const setup = (count: number, failing: number, boot: unknown = { has_data: false }) => {
    const f = makeDeps()
    f.deps.store.conversations = Array.from({ length: count }, (_, i) => conv(`t${i}`))
    f.on('listMessages', (_a, cid) => (Number(String(cid).slice(3)) < failing ? Promise.reject(new Error('x')) : { list: [svcMsg(`m-${String(cid)}`, 'user', 'x', 1)], has_more: false }))
    const loading: boolean[] = []
    const sync = createFirstRunSync({
      store: f.deps.store,
      api: f.deps.api,
      host: { ingestConvMessages: f.deps.host.ingestConvMessages, getBootStatus: async () => boot },
      cachedLists: () => [],
      setAgentsLoading: (on) => loading.push(on),
      setStatus: () => {},
    })
    return { f, sync, loading }
  }

  it.each([
    [10, 6, '网络连接中断，已同步 4 个会话', true],
    [10, 5, '', false],
    [0, 0, '', false],
  ])('%i conversations with %i failures', async (count, failing, error, visible) => {
    const { f, sync, loading } = setup(count, failing)
    await sync.start()
    expect(sync.state.error).toBe(error)
    expect(sync.state.visible).toBe(visible)
    expect(sync.state.done).toBe(count)
    expect(localStorage.getItem('bv_first_sync')).toBe(visible ? null : '1')
    expect(f.named('ingestConvMessages')).toHaveLength(count - failing)
    if (count) expect(loading.at(-1)).toBe(visible)
  })

  it('a failing or filled boot status stores the flag and shows nothing; the flag skips everything', async () => {
    for (const boot of [null, { has_data: true }]) {
      localStorage.clear()
      const { sync, f } = setup(3, 0, boot)
      await sync.start()
      expect(sync.state.visible).toBe(false)
      expect(localStorage.getItem('bv_first_sync')).toBe('1')
      expect(f.named('listMessages')).toHaveLength(0)
    }
    const { sync, f } = setup(3, 0)
    await sync.start()
    expect(f.named('listMessages')).toHaveLength(0)
  })

  it('collects at most 40 unique threads; skip stores the flag', async () => {
    const { sync, f } = setup(45, 0)
    f.deps.store.conversations.push(conv('t1'))
    await sync.start()
    expect(sync.state.total).toBe(40)
    localStorage.clear()
    setup(3, 0).sync.skip()
    expect(localStorage.getItem('bv_first_sync')).toBe('1')
  })
})
