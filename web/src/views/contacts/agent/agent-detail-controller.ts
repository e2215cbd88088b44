// AgentDetailController: editing, deleting, the plug-in update and the
// install snippet of the agent shown in the contacts view. A deleted agent
// also leaves the application store: its entry, its conversations and, when
// it was open, the agent selection.
import { computed, reactive, type Ref } from 'vue'
import type { AgentInfo, AgentRecord, UpdateAgentBody } from '@/types/agent'
import { errorText, isUnauthorized } from '@/views/approvals/approvals-controller'
import { buildInstallSnippet } from './install-snippet'

export interface AgentDetailApi {
  updateAgent(id: string | number, body: UpdateAgentBody): Promise<void>
  deleteAgent(id: string | number): Promise<void>
  requestPluginUpdate(id: string | number): Promise<void>
  uploadAgentAvatar(file: File): Promise<string>
}

export interface AgentStore {
  agents: AgentRecord[]
  conversations: Array<{ agent_id?: unknown }>
  activeAgent: AgentRecord | null
  activeThread: unknown
  messages: unknown[]
  convMessages: Record<string, unknown>
  convState: Record<string, unknown>
  convError: Record<string, unknown>
}

export interface AgentDetailDeps {
  api: AgentDetailApi
  store: AgentStore
  agent: Ref<AgentRecord>
  /** The contacts view's agent list. */
  agents: Ref<AgentRecord[]>
  handleUnauthorized: (e: unknown) => void
  showToast: (text: string) => void
  leaveAgentSelection: () => void
  leaveRoomSelection: () => void
  goMessages: () => void
  onDeleted: () => void
  onUpdated: (agent: AgentRecord) => void
}

const sameId = (a: unknown, b: unknown) => String(a ?? '') === String(b ?? '')
const text = (v: unknown) => (v === undefined || v === null ? '' : String(v))

export function createAgentDetailController(deps: AgentDetailDeps) {
  const state = reactive({
    editOpen: false,
    editName: '',
    editAvatar: '',
    editDesc: '',
    editBusy: false,
    editErr: '',
    avatarBusy: false,
    deleteOpen: false,
    deleteConfirmName: '',
    deleteBusy: false,
    pluginBusy: false,
    shareOpen: false,
  })
  const snippet = computed(() => buildInstallSnippet(deps.agent.value))
  const installCmd = computed(() => snippet.value.text)

  function handled(e: unknown) {
    if (!isUnauthorized(e)) return false
    deps.handleUnauthorized(e)
    return true
  }

  function openEditAgent() {
    const a = deps.agent.value
    state.editName = text(a.name)
    state.editAvatar = text(a.avatar)
    state.editDesc = text(a.agent_info?.description)
    state.editErr = ''
    state.editOpen = true
  }

  async function uploadAvatar(file: File | undefined) {
    if (!file || state.avatarBusy) return
    state.avatarBusy = true
    try {
      state.editAvatar = await deps.api.uploadAgentAvatar(file)
    } catch (e) {
      state.editErr = errorText(e, '上传失败')
    } finally {
      state.avatarBusy = false
    }
  }

  async function submitEditAgent() {
    if (state.editBusy) return
    const name = state.editName.trim()
    if (!name) {
      state.editErr = '请输入名称'
      return
    }
    const a = deps.agent.value
    const avatar = state.editAvatar.trim()
    const info: AgentInfo = { ...(a.agent_info || {}), description: state.editDesc.trim() }
    const body: UpdateAgentBody = { name, agent_info: info }
    if (avatar) body.avatar = avatar
    state.editBusy = true
    state.editErr = ''
    try {
      await deps.api.updateAgent(a.id, body)
      const merged: AgentRecord = { ...a, name, avatar: avatar || a.avatar, agent_info: info }
      const mergeInto = (list: AgentRecord[]) => list.map((x) => (sameId(x.id, a.id) ? { ...x, ...merged } : x))
      deps.agents.value = mergeInto(deps.agents.value)
      deps.store.agents = mergeInto(deps.store.agents)
      if (deps.store.activeAgent && sameId(deps.store.activeAgent.id, a.id)) deps.store.activeAgent = { ...deps.store.activeAgent, ...merged }
      state.editOpen = false
      deps.showToast('已保存')
      deps.onUpdated(merged)
    } catch (e) {
      if (!handled(e)) state.editErr = errorText(e, '保存失败')
    } finally {
      state.editBusy = false
    }
  }

  function openDeleteAgent() {
    state.deleteConfirmName = ''
    state.deleteOpen = true
  }

  async function submitDeleteAgent() {
    if (state.deleteBusy) return
    const a = deps.agent.value
    if (state.deleteConfirmName.trim() !== text(a.name).trim()) {
      deps.showToast('请输入完全一致的智能体名称')
      return
    }
    state.deleteBusy = true
    try {
      await deps.api.deleteAgent(a.id)
      deps.agents.value = deps.agents.value.filter((x) => !sameId(x.id, a.id))
      deps.store.agents = deps.store.agents.filter((x) => !sameId(x.id, a.id))
      deps.store.conversations = deps.store.conversations.filter((c) => !sameId(c.agent_id, a.id))
      if (deps.store.activeAgent && sameId(deps.store.activeAgent.id, a.id)) deps.leaveAgentSelection()
      state.deleteOpen = false
      deps.showToast('已删除')
      deps.onDeleted()
    } catch (e) {
      if (!handled(e)) deps.showToast(errorText(e, '删除失败'))
    } finally {
      state.deleteBusy = false
    }
  }

  async function doUpdatePlugin() {
    if (state.pluginBusy) return
    state.pluginBusy = true
    try {
      await deps.api.requestPluginUpdate(deps.agent.value.id)
      deps.showToast('已在会话里下发更新指令')
    } catch (e) {
      if (!handled(e)) deps.showToast(errorText(e, '更新失败'))
    } finally {
      state.pluginBusy = false
    }
  }

  function goMessage(agent: AgentRecord) {
    deps.leaveRoomSelection()
    const s = deps.store
    s.activeAgent = agent
    s.activeThread = null
    s.messages = []
    s.convMessages = {}
    s.convState = {}
    s.convError = {}
    deps.goMessages()
  }

  function openShareModal() {
    state.shareOpen = true
  }

  return {
    state,
    snippet,
    installCmd,
    openEditAgent,
    uploadAvatar,
    submitEditAgent,
    openDeleteAgent,
    submitDeleteAgent,
    doUpdatePlugin,
    goMessage,
    openShareModal,
  }
}
