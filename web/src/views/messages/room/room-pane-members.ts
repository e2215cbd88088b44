// useRoomPaneMembers: the membership actions of a room pane's header and member
// panel: the add-member popover (addable agents and contacts, adding them one
// by one), an agent's auto-reply and removal, and asking a removed one-to-one
// peer to be a contact again. Each failure toasts the service's text unless
// the sign-out took it.
import { computed, ref, type ComputedRef } from 'vue'
import { listContacts, sendContactRequest } from '@/api/contacts'
import { addRoomAgent, addRoomMember, removeRoomAgent, setRoomAgentAutoReply } from '@/api/rooms'
import { listAddableAgents } from '@/api/sidebar'
import type { SideContact } from '@/types/contact'
import type { RoomAgentItem, RoomMemberItem, RoomRecord } from '@/types/room'
import { store, type AgentRecord } from '../store-view'

export interface RoomPaneMembersParts {
  room: () => RoomRecord
  members: ComputedRef<RoomMemberItem[]>
  agents: ComputedRef<RoomAgentItem[]>
  meId: ComputedRef<string>
  /** The sidebar's contacts (empty until loaded: the popover then loads its own). */
  contacts: () => SideContact[]
  handleUnauthorized: (err: unknown) => boolean
  showToast: (text: string) => void
  refreshDetail: () => void
  /** Opens the room again (its messages reload). */
  reopen: () => Promise<void>
  closeMore: () => void
}

export function useRoomPaneMembers(parts: RoomPaneMembersParts) {
  const { members, agents, meId } = parts
  const addMemberOpen = ref(false)
  const addMemberBusy = ref(false)
  const addableAgentList = ref<AgentRecord[]>([])
  const popoverContacts = ref<SideContact[]>([])
  const readdBusy = ref(false)

  const addableAgents = computed(() => {
    const inRoom = new Set(agents.value.map((a) => String(a.agent_id ?? '')))
    return addableAgentList.value.map((agent) => ({ agent, inRoom: inRoom.has(String(agent.id)) }))
  })
  const addableContacts = computed(() => {
    const inRoom = new Set(members.value.map((m) => String(m.account_id ?? '')))
    const source = parts.contacts().length ? parts.contacts() : popoverContacts.value
    return source.filter((c) => c.account_id && String(c.account_id) !== meId.value && !inRoom.has(String(c.account_id)))
  })

  async function loadAddable(): Promise<void> {
    try {
      addableAgentList.value = (await listAddableAgents()) ?? [...store.agents]
    } catch {
      addableAgentList.value = [...store.agents]
    }
  }

  async function toggleAddMember(): Promise<void> {
    addMemberOpen.value = !addMemberOpen.value
    if (!addMemberOpen.value) return
    parts.closeMore()
    void loadAddable()
    if (!parts.contacts().length) {
      try {
        popoverContacts.value = (await listContacts()) as SideContact[]
      } catch {
        popoverContacts.value = []
      }
    }
  }

  async function addMembers(p: { accountIds: string[]; agentIds: string[] }): Promise<void> {
    if (addMemberBusy.value) return
    addMemberBusy.value = true
    let ok = 0
    let lastError = ''
    const roomId = String(parts.room().id)
    try {
      const steps = [
        ...p.accountIds.map((id) => () => addRoomMember(roomId, id)),
        ...p.agentIds.map((id) => () => addRoomAgent(roomId, id)),
      ]
      for (const step of steps) {
        try {
          await step()
          ok += 1
        } catch (e) {
          if (parts.handleUnauthorized(e)) return
          lastError = (e as Error)?.message || '添加失败'
        }
      }
      if (ok) {
        addMemberOpen.value = false
        parts.refreshDetail()
        parts.showToast(`已添加 ${ok} 人`)
        await parts.reopen()
      } else {
        parts.showToast(lastError || '添加失败')
      }
    } finally {
      addMemberBusy.value = false
    }
  }

  async function toggleAgentAutoReply(a: RoomAgentItem): Promise<void> {
    const enabled = Number(a.auto_reply) !== 1
    try {
      await setRoomAgentAutoReply(String(parts.room().id), String(a.agent_id ?? ''), enabled)
      parts.refreshDetail()
      parts.showToast(enabled ? '已设为自动回复' : '已设为仅 @')
    } catch (e) {
      if (!parts.handleUnauthorized(e)) parts.showToast((e as Error)?.message || '设置失败')
    }
  }

  async function removeAgent(a: RoomAgentItem): Promise<void> {
    if (!window.confirm(`确定移除智能体「${a.agent_name ?? ''}」？`)) return
    try {
      await removeRoomAgent(String(parts.room().id), String(a.agent_id ?? ''))
      parts.refreshDetail()
      parts.showToast('已移除')
    } catch (e) {
      if (!parts.handleUnauthorized(e)) parts.showToast((e as Error)?.message || '移除失败')
    }
  }

  async function readdPeer(): Promise<void> {
    const email = String(parts.room().peer_email ?? '').trim()
    if (!email) return parts.showToast('对方邮箱缺失，请到通讯录重新添加')
    if (readdBusy.value) return
    readdBusy.value = true
    try {
      await sendContactRequest(email)
      parts.showToast('已发送好友申请')
    } catch (e) {
      if (!parts.handleUnauthorized(e)) parts.showToast((e as Error)?.message || '发送失败')
    } finally {
      readdBusy.value = false
    }
  }

  return { addMemberOpen, addMemberBusy, readdBusy, addableAgents, addableContacts, loadAddable, toggleAddMember, addMembers, toggleAgentAutoReply, removeAgent, readdPeer }
}
