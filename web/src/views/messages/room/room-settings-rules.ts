// Pure rules of the room settings: the header's title check and who is
// offered an agent's removal in the settings drawer. The service decides
// finally; these only choose what the page offers.
import type { RoomAgentItem } from '@/types/room'

export type HeaderTitleCheck = { error: string } | { unchanged: true } | { title: string }

/** The header's title field: trimmed, not empty, at most 64 characters (code points); the shown title unchanged needs no request. */
export function headerTitleCheck(value: string, shown: string): HeaderTitleCheck {
  const v = value.trim()
  if (!v) return { error: '群名不能为空' }
  if (Array.from(v).length > 64) return { error: '群名不能超过 64 个字' }
  if (v === shown) return { unchanged: true }
  return { title: v }
}

/** The drawer's "移除" is the agent owner's; the room owner removes agents from the member panel. */
export function mayRemoveAgentInDrawer(agent: RoomAgentItem, meId: string): boolean {
  const owner = String(agent.owner_account_id ?? '')
  return meId !== '' && owner === meId
}
