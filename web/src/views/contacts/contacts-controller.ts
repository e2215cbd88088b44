// ContactsController: the lists of the contacts view (own agents, contacts,
// incoming requests), the search, request decisions, the remark, opening a
// chat, deleting a contact, and the contact-request badge.
import { computed, reactive } from 'vue'
import type { Badges } from '@/types/account'
import type { BadgeStore } from '@/types/store'
import type { AgentRecord, CreateAgentBody } from '@/types/agent'
import type { ContactRecord, ContactRequestRecord, ContactRequestsAnswer, DirectRoom } from '@/types/contact'
import { errorText, isUnauthorized } from '@/views/approvals/approvals-controller'
import { contactName, filterAgents, filterPeople, requestBadge, searchKey } from './contacts-logic'

export interface ContactsApi {
  listAgents(): Promise<AgentRecord[]>
  listContacts(): Promise<ContactRecord[]>
  listContactRequests(): Promise<ContactRequestsAnswer>
  acceptContactRequest(id: string | number): Promise<void>
  rejectContactRequest(id: string | number): Promise<void>
  setContactRemark(id: string | number, remark: string): Promise<void>
  deleteContact(id: string | number): Promise<void>
  openDirectRoom(peer: string | number): Promise<DirectRoom>
  createAgent(body: CreateAgentBody): Promise<AgentRecord>
  fetchBadges(): Promise<Badges>
}

/** The part of the application store this view writes. */
export interface ContactsStore extends BadgeStore {
  rooms: Array<Record<string, unknown>>
  activeRoom: unknown
  roomMessages: unknown[]
}

export interface ContactsDeps {
  api: ContactsApi
  store: ContactsStore
  leaveAgentSelection: () => void
  handleUnauthorized: (e: unknown) => void
  showToast: (text: string) => void
  confirm: (text: string) => boolean
  goMessages: () => void
}

type ListKey = 'agents' | 'contacts' | 'requests'

function contactsState() {
  return reactive({
    agents: [] as AgentRecord[],
    contacts: [] as ContactRecord[],
    requests: [] as ContactRequestRecord[],
    keyword: '',
    loading: { agents: false, contacts: false, requests: false } as Record<ListKey, boolean>,
    errors: { agents: '', contacts: '', requests: '' } as Record<ListKey, string>,
    selectedContact: null as ContactRecord | null,
    editingRemark: false,
    remarkDraft: '',
    remarkBusy: false,
    chatBusy: false,
    reqBusyId: '',
  })
}

type ContactsState = ReturnType<typeof contactsState>

// The selected contact's actions: editing its remark (an empty remark clears
// it) and opening the direct chat with it (the room joins the room list, is
// opened, and the view moves to the messages section).
function contactActions(deps: ContactsDeps, state: ContactsState, handled: (e: unknown) => boolean) {
  function startEditRemark() {
    if (!state.selectedContact) return
    state.remarkDraft = state.selectedContact.remark ?? ''
    state.editingRemark = true
  }

  function cancelEditRemark() {
    state.remarkDraft = state.selectedContact?.remark ?? ''
    state.editingRemark = false
  }

  async function saveRemark() {
    const sel = state.selectedContact
    if (!sel || state.remarkBusy) return
    state.remarkBusy = true
    const remark = state.remarkDraft.trim()
    try {
      await deps.api.setContactRemark(sel.id, remark)
      state.contacts = state.contacts.map((c) => (String(c.id) === String(sel.id) ? { ...c, remark } : c))
      state.selectedContact = { ...sel, remark }
      state.remarkDraft = remark
      state.editingRemark = false
      deps.showToast('备注已更新')
    } catch (e) {
      if (!handled(e)) deps.showToast(errorText(e, '更新失败'))
    } finally {
      state.remarkBusy = false
    }
  }

  async function startChat(contact: ContactRecord) {
    if (state.chatBusy) return
    const peer = contact.account_id
    if (peer === undefined || peer === null || peer === '') {
      deps.showToast('无法发起聊天')
      return
    }
    state.chatBusy = true
    try {
      const room = await deps.api.openDirectRoom(peer)
      deps.leaveAgentSelection()
      const rooms = deps.store.rooms.slice()
      const at = rooms.findIndex((r) => String(r.id) === String(room.id))
      const merged = at >= 0 ? { ...rooms[at], ...room } : { ...room }
      if (at >= 0) rooms[at] = merged
      else rooms.unshift(merged)
      deps.store.rooms = rooms
      deps.store.activeRoom = merged
      deps.store.roomMessages = []
      deps.goMessages()
    } catch (e) {
      if (!handled(e)) deps.showToast(errorText(e, '发起聊天失败'))
    } finally {
      state.chatBusy = false
    }
  }

  return { startEditRemark, cancelEditRemark, saveRemark, startChat }
}

export function createContactsController(deps: ContactsDeps) {
  const state = contactsState()

  const searching = computed(() => searchKey(state.keyword) !== '')
  const filteredAgents = computed(() => filterAgents(state.agents, state.keyword))
  const filteredContacts = computed(() => filterPeople(state.contacts, state.keyword))
  const filteredIncoming = computed(() => filterPeople(state.requests, state.keyword))
  const showAgentsSec = computed(() => !searching.value || filteredAgents.value.length > 0 || state.loading.agents)
  const showContactsSec = computed(() => !searching.value || filteredContacts.value.length > 0 || state.loading.contacts)
  const noSearchHits = computed(
    () => searching.value && !filteredAgents.value.length && !filteredContacts.value.length && !state.loading.agents && !state.loading.contacts,
  )

  // Ends the step silently on "unauthorized"; true when it did.
  function handled(e: unknown): boolean {
    if (!isUnauthorized(e)) return false
    deps.handleUnauthorized(e)
    return true
  }

  async function load<T>(key: ListKey, run: () => Promise<T>, apply: (v: T) => void) {
    state.loading[key] = true
    state.errors[key] = ''
    try {
      apply(await run())
    } catch (e) {
      if (!handled(e)) state.errors[key] = errorText(e, '加载失败')
    } finally {
      state.loading[key] = false
    }
  }

  const loadAgents = () => load('agents', deps.api.listAgents, (list) => (state.agents = list))

  const loadContacts = () =>
    load('contacts', deps.api.listContacts, (list) => {
      state.contacts = list
      const sel = state.selectedContact
      if (sel) {
        const fresh = list.find((c) => String(c.id) === String(sel.id))
        if (fresh) state.selectedContact = fresh
      }
    })

  const { startEditRemark, cancelEditRemark, saveRemark, startChat } = contactActions(deps, state, handled)

  const loadRequests = () =>
    load('requests', deps.api.listContactRequests, (answer) => {
      state.requests = Array.isArray(answer.incoming) ? answer.incoming : []
      deps.store.setBadgeCount('contact_request', requestBadge(answer))
    })

  async function loadBadges() {
    try {
      deps.store.setBadges(await deps.api.fetchBadges())
    } catch {
      // the previous counters stay
    }
  }

  async function decideRequest(req: ContactRequestRecord, accept: boolean) {
    if (state.reqBusyId === String(req.id)) return
    state.reqBusyId = String(req.id)
    try {
      await (accept ? deps.api.acceptContactRequest(req.id) : deps.api.rejectContactRequest(req.id))
      state.requests = state.requests.filter((r) => String(r.id) !== String(req.id))
      deps.showToast(accept ? '已同意' : '已拒绝')
      if (accept) await loadContacts()
      await loadBadges()
    } catch (e) {
      if (!handled(e)) deps.showToast(errorText(e, accept ? '同意失败' : '拒绝失败'))
    } finally {
      state.reqBusyId = ''
    }
  }

  async function deleteContact(contact: ContactRecord): Promise<boolean> {
    if (!deps.confirm(`确定删除联系人「${contactName(contact)}」？双方都会移除对方。`)) return false
    try {
      await deps.api.deleteContact(contact.id)
      state.contacts = state.contacts.filter((c) => String(c.id) !== String(contact.id))
      if (state.selectedContact && String(state.selectedContact.id) === String(contact.id)) {
        state.selectedContact = null
        state.editingRemark = false
      }
      deps.showToast('已删除')
      return true
    } catch (e) {
      if (!handled(e)) deps.showToast(errorText(e, '删除失败'))
      return false
    }
  }

  async function submitCreateAgent(body: CreateAgentBody): Promise<AgentRecord> {
    const rec = await deps.api.createAgent(body)
    state.agents = [...state.agents, rec]
    return rec
  }

  /** A deleted agent leaves the view's list. */
  function dropAgent(id: string | number) {
    state.agents = state.agents.filter((a) => String(a.id) !== String(id))
  }

  function onContactChanged() {
    void loadContacts()
    void loadRequests()
    void loadBadges()
  }

  async function mountLoad() {
    await loadAgents()
    void loadContacts()
    void loadRequests()
    void loadBadges()
  }

  return {
    state,
    searching,
    filteredAgents,
    filteredContacts,
    filteredIncoming,
    showAgentsSec,
    showContactsSec,
    noSearchHits,
    loadAgents,
    loadContacts,
    loadRequests,
    loadBadges,
    acceptRequest: (r: ContactRequestRecord) => decideRequest(r, true),
    rejectRequest: (r: ContactRequestRecord) => decideRequest(r, false),
    startEditRemark,
    cancelEditRemark,
    saveRemark,
    startChat,
    deleteContact,
    submitCreateAgent,
    dropAgent,
    onContactChanged,
    mountLoad,
    contactName,
  }
}

export type ContactsController = ReturnType<typeof createContactsController>
