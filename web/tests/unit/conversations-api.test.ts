import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deleteConversation, listMessages, markConversationRead, sendChatMessage, stopChatReply, updateConversation } from '@/api/conversations'

let urls: string[]
let bodies: unknown[]

beforeEach(() => {
  urls = []
  bodies = []
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    urls.push(url)
    bodies.push(init.body ? JSON.parse(String(init.body)) : null)
    return Promise.resolve(new Response(JSON.stringify({ code: 'success', data: { list: [{ id: 'm' }] } }), { status: 200 }))
  })
  Object.assign(window, { __BV_API_BASE__: 'http://svc.test/api' })
})
afterEach(() => {
  vi.unstubAllGlobals()
  delete (window as { __BV_API_BASE__?: string }).__BV_API_BASE__
})

describe('conversation requests', () => {
  it('put every id into the path as one encoded segment, the send path included', async () => {
    const agent = 'a/../b'
    const conv = 'c?x=1#y'
    await listMessages(agent, conv, { limit: 20, before: 'm 1&x' })
    await markConversationRead(agent, conv)
    await sendChatMessage(agent, 'td/1', { text: 'hi', message_id: 'c1', agent_id: agent, thread_id: 'td/1' })
    await stopChatReply(agent, 'td/1', 42)
    await updateConversation(agent, conv, { pinned: 1 })
    await deleteConversation(agent, conv)
    const base = 'http://svc.test/api/agents/a%2F..%2Fb/conversations'
    expect(urls).toEqual([
      `${base}/c%3Fx%3D1%23y/messages?limit=20&before=m%201%26x`,
      `${base}/c%3Fx%3D1%23y/read`,
      `${base}/td%2F1/chat/send`,
      `${base}/td%2F1/chat/send`,
      `${base}/c%3Fx%3D1%23y`,
      `${base}/c%3Fx%3D1%23y/delete`,
    ])
    expect(bodies[3]).toEqual({ text: '/stop', message_id: 'stop-42', files: [] })
  })

  it('refuses an id that would change the path', async () => {
    await expect(listMessages('..', 'c')).rejects.toThrow('无效的 ID')
    await expect(deleteConversation('a', '')).rejects.toThrow('无效的 ID')
    expect(urls).toEqual([])
  })

  it('reads a missing has_more as more to come and a missing list as none', async () => {
    expect(await listMessages('a', 'c')).toEqual({ list: [{ id: 'm' }], has_more: true })
  })
})
