// The messages view's pure rules: the order in which Escape closes layers,
// a room's summary event, and putting a remembered scroll position back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { restoreScroll, saveScroll } from '@/composables/scroll-memory'
import { applyRoomSummaryTo, escapeStep, type EscapeLayers } from '@/views/messages/view-rules'

const none: EscapeLayers = { startChat: false, newConversation: false, drawer: false, invite: false, avatarUrl: false }

describe('Escape in the messages view', () => {
  it.each([
    [{ startChat: true, newConversation: true, drawer: true }, 'startChat'],
    [{ newConversation: true, drawer: true }, 'newConversation'],
    [{ drawer: true, invite: true, avatarUrl: true }, 'drawer'],
    [{ invite: true, avatarUrl: true }, 'invite'],
    [{ avatarUrl: true }, 'avatarUrl'],
    [{}, 'pane-then-menu'],
  ])('with %j open closes %s', (open, step) => {
    expect(escapeStep({ ...none, ...open })).toBe(step)
  })
})

describe('room summary event', () => {
  const rooms = () => [{ id: 'r1', title: '旧', avatar: 'http://a/p.png' }, { id: 'r2', title: '二', avatar: 'http://a/q.png?s=1' }]
  it.each([
    ['no id', { title: 'x' }, 'ignored', rooms()],
    ['an unknown room reloads the list', { id: 'r9', title: 'x' }, 'reload', rooms()],
    ['a new title and avatar', { id: 'r1', title: '新', avatar: 'http://a/n.png' }, 'applied', [{ id: 'r1', title: '新', avatar: 'http://a/n.png' }, rooms()[1]]],
    ['the same avatar is fetched again', { id: 'r1', avatar: 'http://a/p.png' }, 'applied', [{ id: 'r1', title: '旧', avatar: 'http://a/p.png?v=42' }, rooms()[1]]],
    ['… after "&" when it has a query', { id: 'r2', avatar: 'http://a/q.png?s=1' }, 'applied', [rooms()[0], { id: 'r2', title: '二', avatar: 'http://a/q.png?s=1&v=42' }]],
    ['fields that are not text change nothing', { id: 'r1', title: 5, avatar: null }, 'applied', rooms()],
  ])('%s', (_name, detail, answer, after) => {
    const list = rooms()
    expect(applyRoomSummaryTo(list, null, detail, 42)).toBe(answer)
    expect(list).toEqual(after)
  })

  it('the active room, a separate record of the same room, changes too; another active room does not', () => {
    const list = rooms()
    const active = { id: 'r1', title: '旧', avatar: '' }
    applyRoomSummaryTo(list, active, { id: 'r1', title: '新' }, 1)
    expect(active.title).toBe('新')
    const other = { id: 'r2', title: '二' }
    applyRoomSummaryTo(list, other, { id: 'r1', title: '再' }, 1)
    expect(other.title).toBe('二')
  })
})

/** A scrolling element whose content height can change, as a layout would. */
function scroller(content: number, view = 100) {
  const el = document.createElement('div')
  let top = 0
  const box = { content }
  Object.defineProperty(el, 'scrollHeight', { get: () => box.content })
  Object.defineProperty(el, 'clientHeight', { get: () => view })
  Object.defineProperty(el, 'scrollTop', {
    get: () => top,
    set: (v: number) => (top = Math.max(0, Math.min(v, box.content - view))),
  })
  return { el, box }
}

describe('restoreScroll', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 16))
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it('puts a middle position back once the content is laid out, within three attempts', async () => {
    const saved = scroller(1000)
    saved.el.scrollTop = 300
    saveScroll('t-mid', saved.el)
    const later = scroller(50) // not laid out yet
    restoreScroll('t-mid', later.el)
    expect(later.el.scrollTop).toBe(0)
    later.box.content = 1000 // laid out before the second attempt
    await vi.advanceTimersByTimeAsync(16)
    expect(later.el.scrollTop).toBe(300)
  })

  it('gives up after three attempts when the content never lays out', async () => {
    const saved = scroller(1000)
    saved.el.scrollTop = 300
    saveScroll('t-never', saved.el)
    const later = scroller(50)
    restoreScroll('t-never', later.el)
    await vi.advanceTimersByTimeAsync(32)
    later.box.content = 1000 // too late: the third attempt has failed
    await vi.advanceTimersByTimeAsync(200)
    expect(later.el.scrollTop).toBe(0)
  })

  it('with stickBottom, a list kept at the bottom ends at the bottom even when images load later', async () => {
    const saved = scroller(1000)
    saved.el.scrollTop = 900
    saveScroll('t-end', saved.el)
    const later = scroller(600)
    restoreScroll('t-end', later.el, { stickBottom: true })
    expect(later.el.scrollTop).toBe(500)
    later.box.content = 1400 // an image arrives
    await vi.advanceTimersByTimeAsync(80)
    expect(later.el.scrollTop).toBe(1300)
  })

  it('without stickBottom a bottom record is an ordinary position; nothing happens without a record or element', () => {
    const saved = scroller(1000)
    saved.el.scrollTop = 900
    saveScroll('t-plain', saved.el)
    const later = scroller(2000)
    restoreScroll('t-plain', later.el)
    expect(later.el.scrollTop).toBe(900)
    const other = scroller(2000)
    restoreScroll('t-missing', other.el)
    restoreScroll('t-plain', null)
    expect(other.el.scrollTop).toBe(0)
  })
})
