// Names and mentions in the room list are text: markup in a message, in a
// member's name or in a mention name never becomes an element.
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import RoomMessageList from '@/views/messages/room/RoomMessageList.vue'
import type { RoomMessageItem } from '@/types/room'

const evil = '<img src=x onerror="window.__pwned=1">'
const msg = (id: string, over: Partial<RoomMessageItem>): RoomMessageItem => ({
  id, room_id: 'r', seq: 1, sender_type: 0, sender_account_id: 'p1', sender_agent_id: null, kind: 'text', content: '', status: 1, created_at: 1_700_000_000, ...over,
})

describe('room list text', () => {
  it('renders markup of people, agents and mentions as text', () => {
    const w = mount(RoomMessageList, {
      props: {
        messages: [
          msg('a', { content: `hi @<b>boss</b> ${evil}` }),
          msg('b', { seq: 2, sender_type: 1, sender_account_id: null, sender_agent_id: 'ag', sender_name: `<i>bot</i>`, content: `**ok** ${evil}` }),
          msg('c', { seq: 3, sender_account_id: 'me', content: `@<b>boss</b> ${evil}` }),
        ],
        msgStatus: '', loadingOlder: false, noMore: true, highlightMsgId: '', pendingReplies: [], dispatchFailMap: {},
        myNick: '', mentionNames: ['<b>boss</b>'], me: { id: 'me', name: '我' }, findAgent: () => null,
        showJumpBtn: false, jumpBtnLabel: '', atMeBanner: '', canRecall: () => false,
        members: [{ account_id: 'p1', name: '<u>member</u>' }], mentionable: true,
      },
    })
    expect(w.findAll('img[src="x"], b, i, u')).toHaveLength(0)
    const text = w.text()
    for (const piece of ['<b>boss</b>', '<u>member</u>', '<i>bot</i>', evil]) expect(text).toContain(piece)
  })
})
