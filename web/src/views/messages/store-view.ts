// The parts of the page's store that the messages view reads and writes,
// with their types.
import { AppStore, leaveAgentSelection, leaveRoomSelection, loadCachedAccount, replaceAgentConversations, saveCachedAccount } from '@/store/app-store'
import type { RoomMessageItem, RoomRecord } from '@/types/room'

export interface AccountRecord {
  id: string
  name?: string
  email?: string
  avatar?: string
  [key: string]: unknown
}

export interface AgentRecord {
  id: string
  name?: string
  avatar?: string
  agent_type?: string
  status?: number
  conversation_count?: number
  bot_id?: string
  [key: string]: unknown
}

export interface ConversationItem {
  id: string
  thread_id?: string
  agent_id?: string
  [key: string]: unknown
}

export interface MessagesStore {
  me: AccountRecord | null
  agents: AgentRecord[]
  conversations: ConversationItem[]
  activeAgent: AgentRecord | null
  activeThread: ConversationItem | null
  rooms: RoomRecord[]
  activeRoom: RoomRecord | null
  roomMessages: RoomMessageItem[]
  badges: Record<string, number>
  streamStatus: string
}

export const store = AppStore as unknown as MessagesStore

export const storeOps = {
  leaveAgentSelection: leaveAgentSelection as () => void,
  leaveRoomSelection: leaveRoomSelection as () => void,
  loadCachedAccount: loadCachedAccount as () => void,
  saveCachedAccount: saveCachedAccount as (a: AccountRecord) => void,
  replaceAgentConversations: replaceAgentConversations as (agentId: string, list: ConversationItem[]) => void,
}
