// The parts of the page's store that the messages view reads and writes,
// with their types.
import { AppStore, leaveAgentSelection, leaveRoomSelection, loadCachedAccount, replaceAgentConversations, saveCachedAccount } from '@/store/app-store'
import type { AccountRecord, AgentRecord, ConversationItem } from '@/types/messages-view'
import type { RoomMessageItem, RoomRecord } from '@/types/room'

export type { AccountRecord, AgentRecord, ConversationItem }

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

// eslint-disable-next-line no-restricted-syntax -- the store is not typed end to end yet
export const store = AppStore as unknown as MessagesStore

export const storeOps = {
  leaveAgentSelection: leaveAgentSelection as () => void,
  leaveRoomSelection: leaveRoomSelection as () => void,
  loadCachedAccount: loadCachedAccount as () => void,
  saveCachedAccount: saveCachedAccount as (a: AccountRecord) => void,
  replaceAgentConversations: replaceAgentConversations as (agentId: string, list: ConversationItem[]) => void,
}
