// Requests about the user's own agents: list, register, update, delete, the
// plug-in update, and the avatar upload of the edit dialog.
import { apiGet, apiPath, apiPost, apiUpload } from '@/api/client'
import type { AgentRecord, CreateAgentBody, UpdateAgentBody } from '@/types/agent'

export async function listAgents(): Promise<AgentRecord[]> {
  const data = (await apiGet('/agents', { page: 1, page_size: 50 })) as { list?: unknown } | null
  return Array.isArray(data?.list) ? (data.list as AgentRecord[]) : []
}

export async function createAgent(body: CreateAgentBody): Promise<AgentRecord> {
  const rec = (await apiPost('/agents', body)) as AgentRecord | null
  if (!rec || rec.id === undefined || rec.id === null || rec.id === '') throw new Error('创建失败')
  return rec
}

export async function updateAgent(id: string | number, body: UpdateAgentBody): Promise<void> {
  await apiPost(apiPath`/agents/${id}`, body)
}

export async function deleteAgent(id: string | number): Promise<void> {
  await apiPost(apiPath`/agents/${id}/delete`, {})
}

export async function requestPluginUpdate(id: string | number): Promise<void> {
  await apiPost(apiPath`/agents/${id}/plugin-update`, { locale: 'zh-CN' })
}

export async function uploadAgentAvatar(file: File): Promise<string> {
  const data = (await apiUpload('/upload-files/image', file)) as { image_url?: unknown } | null
  const url = typeof data?.image_url === 'string' ? data.image_url : ''
  if (!url) throw new Error('上传失败')
  return url
}
