import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { AgentRecord } from '@/types/agent'
import type { ContactRecord, ContactRequestRecord } from '@/types/contact'
import { createAgentDetailController } from '@/views/contacts/agent/agent-detail-controller'
import { createContactsController } from '@/views/contacts/contacts-controller'
import { badgeStore } from './badge-store'

class Failure extends Error {
  constructor(message: string, public code = 'fail') {
    super(message)
  }
}

function contactsFixture() {
  const service = {
    contacts: [{ id: 'c1', account_id: 'acc1', name: 'Lin', remark: '' }] as ContactRecord[],
    incoming: [{ id: 'r1', name: 'Wang' }, { id: 'r2', name: 'Zhou' }] as ContactRequestRecord[],
  }
  const calls: string[] = []
  const api = {
    listAgents: vi.fn(async () => [] as AgentRecord[]),
    listContacts: vi.fn(async () => {
      calls.push('contacts')
      return service.contacts.slice()
    }),
    listContactRequests: vi.fn(async () => ({ incoming: service.incoming.slice(), pending_count: 0 })),
    acceptContactRequest: vi.fn(async (id: string | number) => {
      const r = service.incoming.find((x) => x.id === id)!
      service.incoming = service.incoming.filter((x) => x.id !== id)
      service.contacts.push({ id: `c-${id}`, name: r.name })
    }),
    rejectContactRequest: vi.fn(async (id: string | number) => {
      service.incoming = service.incoming.filter((x) => x.id !== id)
    }),
    setContactRemark: vi.fn(async () => {}),
    deleteContact: vi.fn(async () => {}),
    openDirectRoom: vi.fn(async () => ({ id: 'room9', title: 'fresh' })),
    createAgent: vi.fn(async () => ({ id: 'ag1' })),
    fetchBadges: vi.fn(async () => {
      calls.push('badges')
      return { unread_message: 0, pending_approval: 0, contact_request: service.incoming.length }
    }),
  }
  const store = { ...badgeStore(), rooms: [{ id: 'room9', title: 'old', unread_count: 2 }] as Array<Record<string, unknown>>, activeRoom: null as unknown, roomMessages: [1] as unknown[] }
  const deps = { api, store, leaveAgentSelection: vi.fn(), handleUnauthorized: vi.fn(), showToast: vi.fn(), confirm: vi.fn(() => true), goMessages: vi.fn() }
  return { c: createContactsController(deps), api, store, deps, service, calls }
}

describe('contacts controller', () => {
  it('keeps the request badge in step as requests arrive and are accepted or rejected', async () => {
    const { c, store, service, calls, deps } = contactsFixture()
    await c.mountLoad()
    await vi.waitFor(() => expect(c.state.requests.length).toBe(2), { timeout: 30_000 })
    expect(store.badges.contact_request).toBe(2)

    // A live request from a third person.
    service.incoming.push({ id: 'r3', name: 'Qian' })
    c.onContactChanged()
    await vi.waitFor(() => expect(store.badges.contact_request).toBe(3), { timeout: 30_000 })

    calls.length = 0
    await c.acceptRequest(c.state.requests[0])
    expect(calls).toEqual(['contacts', 'badges'])
    expect([c.state.requests.map((r) => r.id), store.badges.contact_request]).toEqual([['r2', 'r3'], 2])
    expect(c.state.contacts.map((x) => x.id)).toContain('c-r1')
    expect(deps.showToast).toHaveBeenLastCalledWith('已同意')

    calls.length = 0
    await c.rejectRequest(c.state.requests[0])
    expect(calls).toEqual(['badges'])
    expect(store.badges.contact_request).toBe(1)
  })

  it('a failed decision toasts and keeps the request; "unauthorized" is silent', async () => {
    const { c, api, deps } = contactsFixture()
    await c.loadRequests()
    api.acceptContactRequest.mockRejectedValueOnce(new Failure('申请已处理'))
    await c.acceptRequest(c.state.requests[0])
    expect(deps.showToast).toHaveBeenLastCalledWith('申请已处理')
    api.rejectContactRequest.mockRejectedValueOnce(new Failure('x', 'unauthorized'))
    await c.rejectRequest(c.state.requests[0])
    expect(deps.handleUnauthorized).toHaveBeenCalledTimes(1)
    expect(deps.showToast).toHaveBeenCalledTimes(1)
    expect([c.state.requests.length, c.state.reqBusyId]).toEqual([2, ''])
  })

  it('search narrows both sections and the request count; no hits only once lists have loaded', async () => {
    const { c } = contactsFixture()
    c.state.keyword = 'nobody'
    c.state.loading.contacts = true
    expect([c.noSearchHits.value, c.showContactsSec.value, c.showAgentsSec.value]).toEqual([false, true, false])
    c.state.loading.contacts = false
    await c.loadRequests()
    expect([c.noSearchHits.value, c.filteredIncoming.value.length]).toEqual([true, 0])
    c.state.keyword = ' ZHOU '
    expect(c.filteredIncoming.value.map((r) => r.id)).toEqual(['r2'])
  })

  it('remark: an empty remark clears it in the list and the selection', async () => {
    const { c, api } = contactsFixture()
    await c.loadContacts()
    c.state.selectedContact = { ...c.state.contacts[0], remark: '明哥' }
    c.startEditRemark()
    expect(c.state.remarkDraft).toBe('明哥')
    c.state.remarkDraft = '   '
    await c.saveRemark()
    expect(api.setContactRemark).toHaveBeenCalledWith('c1', '')
    expect([c.state.selectedContact?.remark, c.state.contacts[0].remark, c.state.editingRemark]).toEqual(['', '', false])
    expect(c.contactName(c.state.selectedContact!)).toBe('Lin')
  })

  it('opening a chat merges the room into the store; without an account id it refuses', async () => {
    const { c, store, deps, api } = contactsFixture()
    await c.startChat({ id: 'c2', name: 'x' })
    expect(deps.showToast).toHaveBeenLastCalledWith('无法发起聊天')
    expect(api.openDirectRoom).not.toHaveBeenCalled()
    await c.startChat({ id: 'c1', account_id: 'acc1' })
    expect(store.rooms).toEqual([{ id: 'room9', title: 'fresh', unread_count: 2 }])
    expect([store.activeRoom, store.roomMessages]).toEqual([store.rooms[0], []])
    expect(deps.leaveAgentSelection).toHaveBeenCalled()
    expect(deps.goMessages).toHaveBeenCalled()
  })

  it('declining the delete confirmation sends nothing', async () => {
    const { c, api, deps } = contactsFixture()
    await c.loadContacts()
    deps.confirm.mockReturnValueOnce(false)
    expect(await c.deleteContact(c.state.contacts[0])).toBe(false)
    expect(api.deleteContact).not.toHaveBeenCalled()
    expect(deps.confirm).toHaveBeenCalledWith('确定删除联系人「Lin」？双方都会移除对方。')
    c.state.selectedContact = c.state.contacts[0]
    expect(await c.deleteContact(c.state.contacts[0])).toBe(true)
    expect([c.state.contacts, c.state.selectedContact]).toEqual([[], null])
  })
})

describe('agent detail controller', () => {
  function agentFixture() {
    const agent = ref<AgentRecord>({ id: 7, name: ' Bot ', avatar: 'old.png', agent_info: { plugin_version: '1.0', other: 1 } })
    const agents = ref<AgentRecord[]>([agent.value, { id: 8, name: 'Other' }])
    const store = {
      agents: [{ id: '7', name: 'Bot' }, { id: 8, name: 'Other' }] as AgentRecord[],
      conversations: [{ agent_id: 7, id: 'a' }, { agent_id: '8', id: 'b' }, { agent_id: '7', id: 'c' }],
      activeAgent: { id: '7', name: 'Bot' } as AgentRecord | null,
      activeThread: null as unknown,
      messages: [] as unknown[],
      convMessages: {},
      convState: {},
      convError: {},
    }
    const api = {
      updateAgent: vi.fn(async () => {}),
      deleteAgent: vi.fn(async () => {}),
      requestPluginUpdate: vi.fn(async () => {}),
      uploadAgentAvatar: vi.fn(async () => 'new.png'),
    }
    const deps = {
      api,
      store,
      agent,
      agents,
      handleUnauthorized: vi.fn(),
      showToast: vi.fn(),
      leaveAgentSelection: vi.fn(() => (store.activeAgent = null)),
      leaveRoomSelection: vi.fn(),
      goMessages: vi.fn(),
      onDeleted: vi.fn(),
      onUpdated: vi.fn(),
    }
    return { c: createAgentDetailController(deps), deps, store, api, agents }
  }

  it('a deleted agent leaves the store: its entry, its conversations and the open selection', async () => {
    const { c, store, deps, agents, api } = agentFixture()
    c.openDeleteAgent()
    c.state.deleteConfirmName = 'Bo'
    await c.submitDeleteAgent()
    expect(api.deleteAgent).not.toHaveBeenCalled()
    expect(deps.showToast).toHaveBeenLastCalledWith('请输入完全一致的智能体名称')
    c.state.deleteConfirmName = '  Bot  '
    await c.submitDeleteAgent()
    expect(store.agents.map((a) => a.id)).toEqual([8])
    expect(store.conversations.map((x) => x.id)).toEqual(['b'])
    expect(store.activeAgent).toBeNull()
    expect(agents.value.map((a) => a.id)).toEqual([8])
    expect(deps.onDeleted).toHaveBeenCalled()
  })

  it('saving keeps other info keys and the old avatar when none is given', async () => {
    const { c, api, store, deps } = agentFixture()
    c.openEditAgent()
    c.state.editAvatar = ' '
    c.state.editDesc = ' 新描述 '
    await c.submitEditAgent()
    expect(api.updateAgent).toHaveBeenCalledWith(7, { name: 'Bot', agent_info: { plugin_version: '1.0', other: 1, description: '新描述' } })
    expect(store.activeAgent?.avatar).toBe('old.png')
    expect(store.agents[0].agent_info?.description).toBe('新描述')
    expect(deps.onUpdated).toHaveBeenCalledWith(expect.objectContaining({ name: 'Bot', avatar: 'old.png' }))
  })

  it('plug-in update failures toast the service text', async () => {
    const { c, api, deps } = agentFixture()
    api.requestPluginUpdate.mockRejectedValueOnce(new Failure('智能体不在线'))
    await c.doUpdatePlugin()
    expect(deps.showToast).toHaveBeenLastCalledWith('智能体不在线')
    await c.doUpdatePlugin()
    expect(deps.showToast).toHaveBeenLastCalledWith('已在会话里下发更新指令')
  })
})
