import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { agentKind } from '@/lib/agent-kind'
import ApprovalCard from '@/views/approvals/ApprovalCard.vue'
import { decorate, formatRemain, isDisabled, isExpired, riskMeta } from '@/views/approvals/approval-format'

const helpers = { agentKind, riskMeta, formatRemain, isExpired, isDisabled }

describe('approval card', () => {
  it.each([
    ['counting down', {}, { time: '剩余 00:42', failed: false, disabled: false }],
    ['expired', { _remain: 0 }, { time: '已超时', failed: false, disabled: true }],
    ['failed decision', { _error: true, _errorText: '审批服务繁忙' }, { time: '操作失败', failed: true, disabled: true }],
    ['failed and then expired', { _error: true, _errorText: '审批服务繁忙', _remain: 0 }, { time: '操作失败', failed: true, disabled: true }],
  ])('%s', (_name, fields, want) => {
    const approval = { ...decorate({ id: 'a1', agent_name: 'Bot', remain_seconds: 42, payload_preview: 'ls -la' }), ...fields }
    const w = mount(ApprovalCard, { props: { approval, showActions: true, ...helpers } })
    expect(w.find('.remain').text()).toContain(want.time)
    expect(w.text().includes('已超时')).toBe(want.time === '已超时')
    expect(w.find('.error-line').exists()).toBe(want.failed)
    if (want.failed) expect(w.find('.error-line').text()).toContain('审批服务繁忙')
    expect(w.text()).not.toContain('重试')
    expect(w.find('.btn.approve').attributes('disabled') !== undefined).toBe(want.disabled)
    expect(w.find('.cmd').text()).toBe('$ ls -la')
  })
})
