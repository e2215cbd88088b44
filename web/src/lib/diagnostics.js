// The title bar's API self-test: four GET requests with the stored token,
// one console table. Nothing is shown in the page.
import { apiGet, apiPath } from '@/api/client'
import { apiBase } from '@/api/config'
import { hasToken } from '@/api/token-store'

const listOf = (data) => (data && Array.isArray(data.list) ? data.list : [])

export async function logDiagnostics(out = console) {
  const rows = []
  const check = async (api, run) => {
    try {
      rows.push({ api, ok: true, detail: await run() })
    } catch (e) {
      rows.push({ api, ok: false, detail: e && e.message ? e.message : String(e) })
    }
  }
  let agentId = ''
  let conversationId = ''
  let threadId = ''
  await check('GET /account', async () => {
    const me = (await apiGet('/account')) || {}
    return me.email || me.name || 'ok'
  })
  await check('GET /agents', async () => {
    const list = listOf(await apiGet('/agents', { page: 1, page_size: 20 }))
    agentId = list[0]?.id ? String(list[0].id) : ''
    return `list=${list.length}`
  })
  await check('GET /conversations', async () => {
    if (!agentId) throw new Error('no agent')
    const list = listOf(await apiGet(apiPath`/agents/${agentId}/conversations`, { page: 1, page_size: 20 }))
    conversationId = list[0]?.id ? String(list[0].id) : ''
    threadId = list[0]?.thread_id ? String(list[0].thread_id) : ''
    return `list=${list.length}`
  })
  await check('GET /messages', async () => {
    if (!agentId || !conversationId) throw new Error('no conversation')
    const data = await apiGet(apiPath`/agents/${agentId}/conversations/${conversationId}/messages`, { limit: 30 })
    return `list=${listOf(data).length}`
  })
  const table = [{ base: apiBase(), hasToken: hasToken(), agentId, conversationId, threadId }, ...rows]
  out.table(table)
  return table
}
