// An agent's kind (Hermes or QTV), its label and its status line.

// The fields read; every field may be missing.
export interface AgentLike {
  agent_type?: unknown
  status?: unknown
  conversation_count?: unknown
  bot_id?: unknown
}

export function agentKind(record: object | null | undefined): 'qtv' | 'agent' {
  const agent = record as AgentLike | null | undefined
  const type = String(agent?.agent_type ?? '').toLowerCase()
  return type.includes('qtv') || type.includes('deepseek') ? 'qtv' : 'agent'
}

export function agentKindLabel(agent: object | null | undefined): string {
  return agentKind(agent) === 'qtv' ? 'QTV' : 'HERMES'
}

export function agentStatusLine(record: object | null | undefined): string {
  const agent = record as AgentLike | null | undefined
  const state = agent?.status === 1 ? '在线' : '离线'
  const count = agent?.conversation_count
  if (typeof count === 'number' && Number.isFinite(count) && count >= 0) return `${count} 个会话 · ${state}`
  return agent?.bot_id ? state : `${state} · 未配对`
}
