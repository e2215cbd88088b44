import { describe, expect, it } from 'vitest'
import { buildThoughtSteps, formatStepValue, toolAggregate, totalLatency } from '@/components/message/thought-steps'

describe('execution steps', () => {
  it('keeps the six kinds, derives a kind from a tool, and lets a later step with the same id replace the earlier one in place', () => {
    const steps = buildThoughtSteps([
      { id: 's1', event: 'agent_action', tool: 'bash', observation: 'old', latency: 1.25 },
      { event: 'unknown_kind', tool: 'x' },
      'not an object',
      { tool: 'web_search', observation: '{"stdout":"found 3"}', latency: 0.5 },
      { id: 's1', event: 'agent_action', tool: 'bash', observation: 'new', latency: 2 },
      { event: 'agent_thought', thought: '先读文件\\n再写' },
      { event: 'tool', tool: 'bash', latency: -1 },
    ])
    expect(steps.map((s) => [s.title, s.summary, s.body])).toEqual([
      ['工具', 'bash', 'new'],
      ['工具', 'web_search', 'found 3'],
      ['推理', '先读文件', '先读文件\n再写'],
      ['工具', 'bash', '-'],
    ])
    expect(toolAggregate(steps)).toBe('终端 × 2、搜索')
    expect(totalLatency(steps)).toBe(2.5)
    expect(steps[0]?.latency).toBe('2.0s')
    expect(steps[3]?.latencySec).toBe(-1)
  })

  it.each([
    ['{"result":"  ","error":"boom"}', 'boom'],
    ['{"a":1}', '{\n  "a": 1\n}'],
    ['"quoted"', 'quoted'],
    ['42', '42'],
    ['line1\\nline2\\tend', 'line1\nline2\tend'],
    ['   ', ''],
  ])('formats %s', (input, want) => {
    expect(formatStepValue(input)).toBe(want)
  })

  it('cuts long summaries to 42 characters', () => {
    const [s] = buildThoughtSteps([{ event: 'agent_thought', thought: '长'.repeat(50) }])
    expect(s?.summary).toBe(`${'长'.repeat(42)}…`)
  })
})
