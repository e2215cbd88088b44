// useAwaitedReplies: the agents a room message reached, shown as "replying"
// lines until each agent's reply begins (`endAwaitedReply`) or the wait
// (RoomTimings.awaitReplyMs) runs out. One line per agent; an agent already
// awaited is not added again. `dropReplies` ends every wait at once.
import { ref } from 'vue'
import { RoomTimings } from './room-timings'

export interface PendingReply {
  key: string
  agent_id: string
  agent_name: string
}

export function useAwaitedReplies(agentName: (id: string) => string) {
  const pendingReplies = ref<PendingReply[]>([])
  const replyTimers = new Map<string, ReturnType<typeof setTimeout>>()

  function awaitReplies(agentIds: readonly string[]): void {
    for (const id of agentIds) {
      if (pendingReplies.value.some((p) => p.agent_id === id)) continue
      const key = `${id}-${Date.now()}`
      pendingReplies.value = [...pendingReplies.value, { key, agent_id: id, agent_name: agentName(id) || '智能体' }]
      replyTimers.set(
        key,
        setTimeout(() => {
          replyTimers.delete(key)
          pendingReplies.value = pendingReplies.value.filter((p) => p.key !== key)
        }, RoomTimings.awaitReplyMs),
      )
    }
  }

  function endAwaitedReply(agentId: string): void {
    for (const p of pendingReplies.value) {
      if (p.agent_id !== agentId) continue
      const t = replyTimers.get(p.key)
      if (t) clearTimeout(t)
      replyTimers.delete(p.key)
    }
    pendingReplies.value = pendingReplies.value.filter((p) => p.agent_id !== agentId)
  }

  function dropReplies(): void {
    for (const t of replyTimers.values()) clearTimeout(t)
    replyTimers.clear()
    pendingReplies.value = []
  }

  return { pendingReplies, awaitReplies, endAwaitedReply, dropReplies }
}
