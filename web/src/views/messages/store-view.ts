// The application store as the messages view uses it, with the names of its
// records. The store is typed end to end: views read and write its fields
// directly and call its operations.
import { AppStore, leaveAgentSelection, leaveRoomSelection, loadCachedAccount, replaceAgentConversations, saveCachedAccount, type AppStoreState } from '@/store/app-store'

export type { Account as AccountRecord } from '@/types/account'
export type { AgentRecord } from '@/types/messages-view'
export type { Conversation as ConversationItem } from '@/types/conversation'

export type MessagesStore = AppStoreState

export const store: MessagesStore = AppStore

export const storeOps = {
  leaveAgentSelection,
  leaveRoomSelection,
  loadCachedAccount,
  saveCachedAccount,
  replaceAgentConversations,
}
