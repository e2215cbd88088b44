import { describe, expect, it } from 'vitest'
import { buildRows, displayMessages, timeCaption } from '@/components/message/message-rows'
import type { ConvMessage } from '@/types/conversation'

const m = (id: string, over: Partial<ConvMessage> = {}): ConvMessage => ({ id, message_id: id, message_role: 'assistant', message_content: id, message_info: {}, created_at: 0, ...over })

describe('message list rows', () => {
  it('folds the steps of a message without content into the shown message before it, leaving the stored ones unchanged', () => {
    const a = m('a', { message_info: { tool_events: [{ id: 's1' }] } })
    const empty1 = m('e1', { message_content: ' ', message_info: { tool_events: [{ id: 's1' }, { id: 's2' }, { tool: 'bash', created_at: 5 }] } })
    const empty2 = m('e2', { message_content: '', message_info: { agent_thoughts: [{ tool: 'bash', created_at: 5 }, { tool: 'bash', created_at: 6 }] } })
    const lone = m('lone', { message_content: '', message_info: { tool_events: [{ id: 'x' }] } })
    const b = m('b')
    const shown = displayMessages([lone, a, empty1, empty2, b, m('p', { message_content: '', _pending: true })])
    expect(shown.map((x) => x.id)).toEqual(['a', 'b', 'p'])
    expect(shown[0]?.message_info.tool_events).toEqual([{ id: 's1' }, { id: 's2' }, { tool: 'bash', created_at: 5 }, { tool: 'bash', created_at: 6 }])
    expect(a.message_info.tool_events).toEqual([{ id: 's1' }])
    expect(shown[1]).toBe(b)
  })

  it('places captions where the text changes and the unread divider before the first unread agent message', () => {
    const now = new Date(2026, 11, 17, 12, 0)
    const today = new Date(2026, 11, 17, 9, 5).getTime() / 1000
    const rows = buildRows(
      [
        m('1', { created_at: today, seq: 4, message_role: 'user' }),
        m('2', { created_at: today + 20, seq: 5, message_role: 'user' }),
        m('3', { created_at: today + 60, seq: 6 }),
        m('4', { created_at: (today + 120) * 1000, seq: 7 }),
      ],
      5,
      now,
    )
    expect(rows.map((r) => r.caption)).toEqual(['今天 09:05', '', '今天 09:06', '今天 09:07'])
    expect(rows.map((r) => r.dividerBefore)).toEqual([0, 0, 2, 0])
    expect(rows.map((r) => r.unread)).toEqual([false, false, true, true])
    expect(buildRows([m('x', { seq: 9 })], 0).every((r) => !r.unread && !r.dividerBefore)).toBe(true)
    expect(timeCaption(new Date(2026, 0, 2, 3, 4).getTime(), now)).toBe('1/2 03:04')
    expect(timeCaption(0, now)).toBe('')
  })
})
