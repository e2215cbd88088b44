// The rooms request module: every id is one encoded path segment, and an id
// that would change the path is refused before any request.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { getRoomMessages, recallRoomMessage, removeRoomMember, setRoomAgentAutoReply } from '@/api/rooms'

afterEach(() => vi.unstubAllGlobals())

function stubFetch() {
  const urls: string[] = []
  vi.stubGlobal('fetch', async (url: string) => {
    urls.push(String(url))
    return new Response(JSON.stringify({ code: 'success', data: {} }), { status: 200 })
  })
  return urls
}

describe('rooms requests', () => {
  it.each([
    ['a room id with a slash and a query', () => getRoomMessages('r/1?x=2', { before_seq: 5 }), /\/rooms\/r%2F1%3Fx%3D2\/messages\?before_seq=5&limit=30$/],
    ['two ids', () => recallRoomMessage('r 1', 'm#1'), /\/rooms\/r%201\/messages\/m%231\/recall$/],
    ['an account id', () => removeRoomMember('r1', '../admin'), /\/rooms\/r1\/members\/\.\.%2Fadmin\/remove$/],
  ])('%s stays one segment each', async (_name, call, want) => {
    const urls = stubFetch()
    await call()
    expect(urls).toHaveLength(1)
    expect(urls[0]).toMatch(want)
  })

  it.each([['..'], ['.'], ['']])('refuses the id %j without a request', async (id) => {
    const urls = stubFetch()
    await expect(setRoomAgentAutoReply('r1', id, true)).rejects.toThrow()
    expect(urls).toHaveLength(0)
  })
})
