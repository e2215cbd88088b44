import { describe, expect, it } from 'vitest'
import { contactName, filterAgents, filterPeople, relationRefusal, requestBadge } from '@/views/contacts/contacts-logic'

describe('contacts rules', () => {
  it.each([
    [{ remark: ' 明哥 ', name: 'Ming' }, '明哥'],
    [{ remark: '', name: ' Ming ' }, 'Ming'],
    [{ email: 'a@b' }, 'a@b'],
    [{}, '联系人'],
  ])('display name of %o', (rec, want) => expect(contactName(rec)).toBe(want))

  it('agents are filtered by name and sorted oldest first; equal times keep their order', () => {
    const agents = [
      { id: 1, name: 'Beta', created_at: 30 },
      { id: 2, name: 'alpha', created_at: 10 },
      { id: 3, name: 'Alpine', created_at: 20 },
      { id: 4, name: 'Gamma', created_at: 20 },
    ]
    expect(filterAgents(agents, '').map((a) => a.id)).toEqual([2, 3, 4, 1])
    expect(filterAgents(agents, ' AL ').map((a) => a.id)).toEqual([2, 3])
  })

  it('people match name, remark or e-mail, in service order', () => {
    const people = [
      { id: 1, name: 'Lin', email: 'lin@x' },
      { id: 2, name: 'Wang', remark: '老王' },
      { id: 3, name: 'Zhou', email: 'zhou@lin.cn' },
    ]
    expect(filterPeople(people, 'LIN').map((p) => p.id)).toEqual([1, 3])
    expect(filterPeople(people, '老王').map((p) => p.id)).toEqual([2])
  })

  it.each([
    [{ pending_count: 0, incoming: [{ id: 1 }, { id: 2 }, { id: 3 }] }, 3],
    [{ pending_count: 5, incoming: [] }, 5],
    [{ pending_count: -2, incoming: [{ id: 1 }] }, 0],
    [{ pending_count: 'x', incoming: [{ id: 1 }] }, 1],
    [{}, 0],
  ])('contact badge of %o is %i', (answer, want) => expect(requestBadge(answer)).toBe(want))

  it.each([
    ['none', null],
    [undefined, null],
    ['rejected', null],
    ['friend', { field: 'email', text: '已经是联系人' }],
    ['pending_out', { field: 'block', text: '已发申请待通过' }],
    ['pending_in', { field: 'block', text: '对方已向你发起申请，请到「新的朋友」处理' }],
    ['self', { field: 'block', text: '无法发送申请' }],
  ])('relation %s', (rel, want) => expect(relationRefusal(rel)).toEqual(want))
})
