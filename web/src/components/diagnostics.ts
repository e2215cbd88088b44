// The title bar's API self-test: four GET requests with the stored token,
// one console table. Nothing is shown in the page.
import { apiBase } from '@/api/config'
import { fetchAccountForCheck, fetchAgentsForCheck, fetchConversationsForCheck, fetchMessagesForCheck } from '@/api/diagnostics'
import type { ListAnswer } from '@/types/api'
import { hasToken } from '@/api/token-store'

interface ListRecord {
  id?: unknown
  thread_id?: unknown
}

const listOf = (data: ListAnswer<unknown> | null | undefined): ListRecord[] =>
  data && Array.isArray(data.list) ? (data.list as ListRecord[]) : []
const idText = (v: unknown): string => (v ? String(v) : '')

export interface DiagnosticRow {
  api: string
  ok: boolean
  detail: string
}

export interface DiagnosticHead {
  base: string
  hasToken: boolean
  agentId: string
  conversationId: string
  threadId: string
}

export async function logDiagnostics(out: Pick<Console, 'table'> = console): Promise<Array<DiagnosticHead | DiagnosticRow>> {
  const rows: DiagnosticRow[] = []
  const check = async (api: string, run: () => Promise<string>) => {
    try {
      rows.push({ api, ok: true, detail: await run() })
    } catch (e) {
      rows.push({ api, ok: false, detail: e instanceof Error ? e.message : String(e) })
    }
  }
  let agentId = ''
  let conversationId = ''
  let threadId = ''
  await check('GET /account', async () => {
    const me = (await fetchAccountForCheck()) || { id: '' }
    return me.email || me.name || 'ok'
  })
  await check('GET /agents', async () => {
    const list = listOf(await fetchAgentsForCheck())
    agentId = idText(list[0]?.id)
    return `list=${list.length}`
  })
  await check('GET /conversations', async () => {
    if (!agentId) throw new Error('no agent')
    const list = listOf(await fetchConversationsForCheck(agentId))
    conversationId = idText(list[0]?.id)
    threadId = idText(list[0]?.thread_id)
    return `list=${list.length}`
  })
  await check('GET /messages', async () => {
    if (!agentId || !conversationId) throw new Error('no conversation')
    return `list=${listOf(await fetchMessagesForCheck(agentId, conversationId)).length}`
  })
  const table = [{ base: apiBase(), hasToken: hasToken(), agentId, conversationId, threadId }, ...rows]
  out.table(table)
  return table
}
