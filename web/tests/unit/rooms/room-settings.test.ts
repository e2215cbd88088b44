// Room settings and membership: who is offered which removal, the header's
// title rules and keys, the member profile's relation line, invite counts.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RoomAgentItem, RoomMemberItem, RoomRecord } from '@/types/room'

const rooms = vi.hoisted(() => ({ addRoomMember: vi.fn(), getRoomDetail: vi.fn(), setRoomTitle: vi.fn() }))
vi.mock('@/api/rooms', async (orig) => ({ ...(await orig<object>()), ...rooms }))
const contacts = vi.hoisted(() => ({ listContacts: vi.fn(), sendContactRequest: vi.fn() }))
vi.mock('@/api/contacts', async (orig) => ({ ...(await orig<object>()), ...contacts }))

import MemberProfileDialog from '@/views/messages/room/MemberProfileDialog.vue'
import RoomChatHeader from '@/views/messages/room/RoomChatHeader.vue'
import RoomMembersDrawer from '@/views/messages/room/RoomMembersDrawer.vue'
import { createRoomDetailController, isRoomOwnerOf } from '@/views/messages/room/room-detail-controller'
import { headerTitleCheck } from '@/views/messages/room/room-settings-rules'
import { store } from '@/views/messages/store-view'

const group = (extra: Partial<RoomRecord> = {}): RoomRecord => ({ id: 'r1', type: 1, title: '周会', ...extra })
const member = (account_id: string, extra: Partial<RoomMemberItem> = {}): RoomMemberItem =>
  ({ id: `m-${account_id}`, account_id, name: account_id, ...extra }) as RoomMemberItem
const agent = (agent_id: string, owner_account_id: string): RoomAgentItem =>
  ({ id: `a-${agent_id}`, agent_id, agent_name: agent_id, owner_account_id, auto_reply: 0 }) as RoomAgentItem

function controller(toasts: string[] = []) {
  return createRoomDetailController({
    handleUnauthorized: (e) => (e as { code?: string })?.code === 'unauthorized',
    showToast: (t) => void toasts.push(t),
    loadSideContacts: async () => {},
    loadRooms: async () => {},
    onLeft: () => {},
    getSideContacts: () => [],
    confirm: () => true,
  })
}

beforeEach(() => {
  Object.values(rooms).forEach((f) => f.mockReset())
  Object.values(contacts).forEach((f) => f.mockReset())
  rooms.getRoomDetail.mockResolvedValue(null)
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('room owner', () => {
  const members = [member('me', { role: 0 }), member('boss', { role: 1 })]
  it.each([
    ['the owner named by the room', group({ owner_account_id: 'me' }), 'me', true],
    ['someone else named by the room, whatever the roles', group({ owner_account_id: 'x' }), 'boss', false],
    ['no owner named: the member with role 1', group(), 'boss', true],
    ['no owner named: another member', group(), 'me', false],
    ['nobody signed in', group({ owner_account_id: '' }), '', false],
  ])('%s', (_, room, meId, want) => expect(isRoomOwnerOf(room, meId, { members, agents: [] })).toBe(want))
})

describe('removal rights in the settings drawer', () => {
  // The room's owner is "boss"; agent "mine" belongs to "me", agent "theirs" to "boss".
  const detail = { members: [member('boss', { role: 1 }), member('me'), member('eve')], agents: [agent('mine', 'me'), agent('theirs', 'boss')] }

  async function offered(meId: string) {
    store.me = { id: meId }
    store.activeRoom = group({ owner_account_id: 'boss' })
    const d = controller()
    d.roomDetailMap = { r1: detail }
    d.detailOpen = true
    const w = mount(RoomMembersDrawer, { props: { detail: d, room: store.activeRoom } })
    await flushPromises()
    const rows = (label: string) =>
      w
        .findAll('.dr-row')
        .filter((r) => r.findAll('button').some((b) => b.text() === label))
        .map((r) => r.find('.dr-value').text().split(' ')[0])
    const got = { removeAgent: rows('移除'), removeMember: rows('移出') }
    w.unmount()
    return got
  }

  it.each([
    ['the room owner removes people but only the agents they own', 'boss', { removeAgent: ['theirs'], removeMember: ['me', 'eve'] }],
    ['a member removes no people, and only their own agent', 'me', { removeAgent: ['mine'], removeMember: [] }],
    ['a member without agents removes nothing', 'eve', { removeAgent: [], removeMember: [] }],
  ])('%s', async (_, meId, want) => expect(await offered(meId)).toEqual(want))
})

describe('header title rules', () => {
  const long = (n: number) => '字'.repeat(n)
  it.each([
    ['blank', '   ', '周会', { error: '群名不能为空' }],
    ['65 characters', long(65), '周会', { error: '群名不能超过 64 个字' }],
    ['64 characters, counted by code point', '😀'.repeat(64), '周会', { title: '😀'.repeat(64) }],
    ['unchanged after trimming', '  周会 ', '周会', { unchanged: true }],
    ['a new name, trimmed', ' 周例会 ', '周会', { title: '周例会' }],
  ])('%s', (_, value, shown, want) => expect(headerTitleCheck(value, shown)).toEqual(want))
})

describe('header title field', () => {
  function mountHeader() {
    return mount(RoomChatHeader, {
      props: {
        room: group({ owner_account_id: 'me' }),
        isDm: false,
        isGroup: true,
        isOwner: true,
        members: [member('me')],
        agents: [],
        contacts: [],
        addableAgents: [],
        addMemberOpen: false,
        addMemberBusy: false,
        moreOpen: false,
        roomSoundOn: true,
        memberPanelOpen: true,
        showToast: () => {},
        handleUnauthorized: () => false,
      },
      attachTo: document.body,
    })
  }

  it('Enter during an input-method composition neither saves nor refuses; Enter after it saves', async () => {
    rooms.setRoomTitle.mockResolvedValue({ title: '周例会' })
    const w = mountHeader()
    await w.find('[data-testid="room-title"]').trigger('click')
    await flushPromises()
    const input = w.find('input.title-input')
    expect(input.exists()).toBe(true)
    await input.setValue('周例会')
    await input.trigger('keydown', { key: 'Enter', isComposing: true })
    await flushPromises()
    expect(rooms.setRoomTitle).not.toHaveBeenCalled()
    expect([w.find('input.title-input').exists(), w.find('.title-err').exists()]).toEqual([true, false])
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(rooms.setRoomTitle).toHaveBeenCalledWith('r1', '周例会')
    expect(w.emitted('refresh')).toHaveLength(1)
    w.unmount()
  })
})

describe('member profile', () => {
  // Mounted closed, as the room pane holds it, then opened on a member.
  async function open(m: RoomMemberItem) {
    const w = mount(MemberProfileDialog, { props: { member: null, ownerAccountId: 'boss', meId: 'me' }, attachTo: document.body })
    await w.setProps({ member: m })
    await flushPromises()
    return w
  }
  type Dialog = Awaited<ReturnType<typeof open>>
  const relation = (w: Dialog) => w.findAll('dd').at(3)?.text()
  const lines = (w: Dialog) => w.findAll('.bv-state').map((e) => e.text())
  const addButton = (w: Dialog) => w.findAll('button').some((b) => b.text().includes('加为联系人'))

  it.each([
    // contacts answer, member, relation, lines, add button offered
    ['contacts fail, member with a remark', null, member('eve', { remark: '小伊', email: 'e@x' }), '已是联系人', ['状态未知'], false],
    ['contacts fail, member without a remark', null, member('eve', { email: 'e@x' }), '还不是你的联系人', ['状态未知'], true],
    ['a known contact', ['eve'], member('eve', { email: 'e@x' }), '已是联系人', ['已是你的联系人'], false],
    ['not a contact, no e-mail', ['bob'], member('eve'), '还不是你的联系人', ['对方未设置邮箱'], true],
    ['the signed-in user', null, member('me', { email: 'me@x' }), '这是你自己', [], false],
  ])('%s', async (_, known, m, rel, want, add) => {
    if (known) contacts.listContacts.mockResolvedValue(known.map((account_id) => ({ account_id })))
    else contacts.listContacts.mockRejectedValue(new Error('network'))
    const w = await open(m)
    expect(contacts.listContacts).toHaveBeenCalledTimes(1)
    expect([relation(w), lines(w), addButton(w)]).toEqual([rel, want, add])
    w.unmount()
  })
})

describe('inviting contacts', () => {
  beforeEach(() => {
    store.me = { id: 'me' }
    store.activeRoom = group({ owner_account_id: 'me' })
  })

  it.each([
    ['one of three fails', ['a', 'b', 'c'], ['b'], '已邀请 2 人'],
    ['all fail', ['a', 'b'], ['a', 'b'], '邀请失败'],
  ])('%s', async (_, ids, failing, toast) => {
    rooms.addRoomMember.mockImplementation(async (_room: string, id: string) => {
      if (failing.includes(id)) throw new Error('refused')
    })
    const toasts: string[] = []
    const d = controller(toasts)
    d.inviteOpen = true
    await d.submitInvite(ids)
    expect(rooms.addRoomMember.mock.calls).toEqual(ids.map((id) => ['r1', id]))
    expect([toasts, d.inviteOpen, d.inviteBusy]).toEqual([[toast], false, false])
  })

  it('an expired sign-in stops at once and keeps the dialog open', async () => {
    rooms.addRoomMember.mockRejectedValue(Object.assign(new Error('x'), { code: 'unauthorized' }))
    const toasts: string[] = []
    const d = controller(toasts)
    d.inviteOpen = true
    await d.submitInvite(['a', 'b'])
    expect([rooms.addRoomMember.mock.calls.length, toasts, d.inviteOpen, d.inviteBusy]).toEqual([1, [], true, false])
  })
})
