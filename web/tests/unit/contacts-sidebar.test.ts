import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { AgentRecord } from '@/types/agent'
import type { ContactRecord } from '@/types/contact'
import ContactsSidebar from '@/views/contacts/ContactsSidebar.vue'
import NewFriendsPanel from '@/views/contacts/NewFriendsPanel.vue'
import { contactName } from '@/views/contacts/contacts-logic'

function props(over: { agents?: AgentRecord[]; contacts?: ContactRecord[]; loading?: boolean } = {}) {
  const loading = over.loading ?? false
  return {
    loading: { agents: loading, contacts: loading, requests: false },
    errors: { agents: '', contacts: '', requests: '' },
    filteredAgents: over.agents ?? [],
    filteredContacts: over.contacts ?? [],
    incomingCount: 0,
    showAgentsSec: true,
    showContactsSec: true,
    searching: false,
    selectedAgentId: 'a2',
    selectedContactId: '',
    detailKind: 'agent',
    contactName,
  }
}

describe('contacts sidebar', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('draws agents and contacts with the rows of the messages sidebar', () => {
    const w = mount(ContactsSidebar, {
      props: props({
        agents: [
          { id: 'a1', name: 'Hermes 一号', agent_type: 'HERMES', conversation_count: 3 },
          { id: 'a2', name: 'Q', agent_type: 'DEEPSEEK_TESSALY' },
        ],
        contacts: [{ id: 'c1', name: 'Lin', email: 'lin@example.com', remark: '小林' }],
      }),
    })
    const agents = w.findAll('[data-section="agents"] .row')
    expect(agents.map((r) => [r.attributes('data-agent-id'), r.find('.kind-badge').text(), r.find('.srow-sub').text()])).toEqual([
      ['a1', 'HERMES', '3 个会话'],
      ['a2', 'QTV', '0 个会话'],
    ])
    expect(agents.map((r) => r.classes('active'))).toEqual([false, true])
    const contact = w.find('[data-section="contacts"] .row')
    expect([contact.attributes('data-contact-id'), contact.find('.srow-name').text(), contact.find('.srow-sub').text()]).toEqual(['c1', '小林', 'lin@example.com'])
    for (const row of w.findAll('.sec .row')) expect(row.find('.bv-avatar').attributes('style')).toContain('width: 42px')
  })

  it('an empty list loading shows nothing for 300 ms, then the skeleton; once loaded, the empty text', async () => {
    const w = mount(ContactsSidebar, { props: props({ loading: true }) })
    const seen = () => ({ skeletons: w.findAll('.bv-skeleton').length, empty: w.findAll('.sec-empty').length })
    await vi.advanceTimersByTimeAsync(299)
    expect(seen()).toEqual({ skeletons: 0, empty: 0 })
    await vi.advanceTimersByTimeAsync(1)
    expect(seen()).toEqual({ skeletons: 2, empty: 0 })
    await w.setProps(props({ loading: false }))
    expect(seen()).toEqual({ skeletons: 0, empty: 2 })
  })

  it('the request list: nothing for 300 ms of a load, then the skeleton; once loaded, "暂无好友申请"', async () => {
    const base = { error: '', incoming: [], reqBusyId: '', contactName }
    const w = mount(NewFriendsPanel, { props: { ...base, loading: true } })
    const seen = () => ({ skeleton: w.find('.bv-skeleton').exists(), empty: w.text().includes('暂无好友申请') })
    await vi.advanceTimersByTimeAsync(299)
    expect(seen()).toEqual({ skeleton: false, empty: false })
    await vi.advanceTimersByTimeAsync(1)
    expect(seen()).toEqual({ skeleton: true, empty: false })
    await w.setProps({ ...base, loading: false })
    expect(seen()).toEqual({ skeleton: false, empty: true })
  })
})
