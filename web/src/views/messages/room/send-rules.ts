// The texts that name agents a room message did not reach. The rules every
// surface shares (resend schedule, failure judgement) are in
// composables/chat/send-rules.

const REASONS: Record<string, string> = {
  not_in_room: '不在房间',
  not_found: '智能体不存在',
  invalid_id: '参数错误',
  no_gateway: '智能体未接入网关',
  hub_unreachable: '网关不可达',
  hub_not_configured: '网关未配置',
}

export function dispatchReasonText(reason: unknown): string {
  const r = reason === undefined || reason === null ? '' : String(reason)
  if (!r) return '未知原因'
  if (Object.prototype.hasOwnProperty.call(REASONS, r)) return REASONS[r]
  if (r.startsWith('hub_')) return '网关返回错误'
  return r
}

export interface DispatchFailure {
  agent_id?: string
  reason?: string
}

/** The failed list of a message: dispatch.failed, else extra.dispatch_errors, else extra.failed_agents. */
export function dispatchFailures(m: { dispatch?: { failed?: unknown }; extra?: Record<string, unknown> }): DispatchFailure[] {
  const candidates = [m.dispatch?.failed, m.extra?.dispatch_errors, m.extra?.failed_agents]
  for (const c of candidates) if (Array.isArray(c)) return c.filter((x) => x && typeof x === 'object') as DispatchFailure[]
  return []
}

/** "name（reason），name（reason）"; the name from `agentName`, else the id's first 8 characters. */
export function dispatchFailureText(failed: readonly DispatchFailure[], agentName: (id: string) => string): string {
  return failed
    .map((f) => {
      const id = f.agent_id === undefined || f.agent_id === null ? '' : String(f.agent_id)
      return `${agentName(id) || id.slice(0, 8)}（${dispatchReasonText(f.reason)}）`
    })
    .join('，')
}
