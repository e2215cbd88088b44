// The display form of an agent's execution steps (tool calls, reasoning,
// retrieval, memory): which steps show, their titles, summaries, bodies and
// latencies, and the header's aggregate of tools.
import type { ThoughtEvent } from '@/types/conversation'

export interface ThoughtStep {
  id: string
  event: string
  title: string
  summary: string
  body: string
  toolLabel: string
  /** -1 when unknown */
  latencySec: number
  latency: string
}

const TITLES: Record<string, string> = {
  agent_thought: '推理',
  agent_message: '推理',
  agent_action: '工具',
  tool: '工具',
  dataset_retrieval: '检索',
  long_term_memory_recall: '记忆',
}

const TOOL_LABELS: Record<string, string> = {
  terminal: '终端',
  bash: '终端',
  shell: '终端',
  execute_code: '代码',
  read_file: '读文件',
  write_file: '写文件',
  patch: '改文件',
  web_search: '搜索',
  web_extract: '网页',
  vision_analyze: '看图',
  browser_exec: '浏览器',
  computer_use: '电脑',
  grep: 'grep',
  rg: 'grep',
}

const BODY_KEYS = ['output', 'stdout', 'stderr', 'result', 'content', 'text', 'error']
const SUMMARY_MAX = 42

const str = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'string' ? v : typeof v === 'object' ? JSON.stringify(v) : String(v))

export function toolLabel(tool: unknown): string {
  const t = str(tool).trim()
  return TOOL_LABELS[t.toLowerCase()] ?? t
}

/** A step's observation or thought as readable text. */
export function formatStepValue(value: unknown): string {
  const s = str(value).trim()
  if (!s) return ''
  let parsed: unknown
  try {
    parsed = JSON.parse(s)
  } catch {
    return s.replace(/\\n/g, '\n').replace(/\\t/g, '\t')
  }
  if (typeof parsed === 'string') return parsed
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
    const rec = parsed as Record<string, unknown>
    for (const key of BODY_KEYS) {
      const v = rec[key]
      if (typeof v === 'string' && v.trim()) return v
    }
    return JSON.stringify(parsed, null, 2)
  }
  if (Array.isArray(parsed)) return JSON.stringify(parsed, null, 2)
  return String(parsed)
}

function stepKind(e: ThoughtEvent): string {
  const ev = str(e.event).trim()
  if (ev) return ev
  return str(e.tool).trim() ? 'agent_action' : ''
}

/** The steps to show, in order, later steps with the same key replacing earlier ones in place. */
export function buildThoughtSteps(list: unknown): ThoughtStep[] {
  if (!Array.isArray(list)) return []
  const out: ThoughtStep[] = []
  const at = new Map<string, number>()
  list.forEach((raw, position) => {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return
    const e = raw as ThoughtEvent
    const kind = stepKind(e)
    if (!(kind in TITLES)) return
    const tool = str(e.tool).trim()
    const thought = str(e.thought).trim()
    const observation = str(e.observation).trim()
    const reasoning = kind === 'agent_thought' || kind === 'agent_message'
    const body = formatStepValue(reasoning ? e.thought : e.observation) || '-'
    const id = str(e.id)
    const key =
      id ||
      [kind, tool, thought.slice(0, 48), observation.slice(0, 48)].filter(Boolean).join('|') ||
      `step-${position}`
    const firstLine = body.split('\n').map((l) => l.trim()).find((l) => l && l !== '-') ?? ''
    let summary = (tool || firstLine).replace(/\s+/g, ' ').trim()
    if ([...summary].length > SUMMARY_MAX) summary = `${[...summary].slice(0, SUMMARY_MAX).join('')}…`
    const lat = e.latency === null || e.latency === '' || typeof e.latency === 'boolean' ? NaN : Number(e.latency)
    const latencySec = Number.isFinite(lat) && lat >= 0 ? lat : -1
    const step: ThoughtStep = {
      id: key,
      event: kind,
      title: TITLES[kind] ?? '',
      summary,
      body,
      toolLabel: tool ? toolLabel(tool) : '',
      latencySec,
      latency: latencySec >= 0 ? `${latencySec.toFixed(1)}s` : '',
    }
    const prev = at.get(key)
    if (prev === undefined) {
      at.set(key, out.length)
      out.push(step)
    } else {
      out[prev] = step
    }
  })
  return out
}

/** "终端 × 2、搜索": each tool label with its count when above one. */
export function toolAggregate(steps: readonly ThoughtStep[]): string {
  const counts = new Map<string, number>()
  for (const s of steps) if (s.toolLabel) counts.set(s.toolLabel, (counts.get(s.toolLabel) ?? 0) + 1)
  return [...counts].map(([label, n]) => (n > 1 ? `${label} × ${n}` : label)).join('、')
}

/** The sum of the known latencies, or -1 when none is known. */
export function totalLatency(steps: readonly ThoughtStep[]): number {
  const known = steps.filter((s) => s.latencySec >= 0)
  return known.length ? known.reduce((sum, s) => sum + s.latencySec, 0) : -1
}
