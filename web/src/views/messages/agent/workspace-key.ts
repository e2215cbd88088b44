// The agent pane hands its controller to the cards and the full-screen
// conversation through this injection key.
import { type InjectionKey, inject } from 'vue'
import type { AgentWorkspace } from './agent-workspace'

export const WorkspaceKey: InjectionKey<AgentWorkspace> = Symbol('agent-workspace')

/** The pane's controller; only inside the agent pane. */
export function useWorkspace(): AgentWorkspace {
  const ws = inject(WorkspaceKey)
  if (!ws) throw new Error('needs the agent pane')
  return ws
}
