// The host's archive of older messages for the open conversation, asked
// before the service when the full-screen list reaches its top.
//
// Contract:
// - `tryArchive(oldestSeq, shownIds)` answers what the list does next:
//   'shown' (the archive brought messages, kept in `archived` in front of the
//   list), 'notice' (older messages are gone from the service and were never
//   stored here: "更早的消息已不在云端，本机未保存" shows and no older page is
//   asked again), or 'fallback' (page from the local copy and the service).
// - A host without the `messages_before` command answers null through its
//   wrapper: that is "no archive", and every older page takes the fallback.
// - `checkExpired` asks `conversation_cloud_expired` once per conversation
//   (when the list learns that nothing older remains).
// - `reset` drops the block and the notice (another conversation opened).
// One instance per list; single page thread.
import { ref } from 'vue'
import type { ConvMessage } from '@/types/conversation'
import type { MessagesPage } from '@/types/host'

export const ARCHIVE_PAGE = 30
export const CLOUD_GONE_NOTICE = '更早的消息已不在云端，本机未保存'

export interface ArchiveHost {
  loadMessagesBefore(accountId: string, conversationId: string, beforeSeq: number, limit: number): Promise<MessagesPage | null>
  isCloudExpired(accountId: string, conversationId: string): Promise<boolean>
}

export type ArchiveStep = 'shown' | 'notice' | 'fallback'

const ROLES: Record<number, ConvMessage['message_role']> = { 1: 'assistant', 2: 'system' }

function parseInfo(json: unknown): Record<string, unknown> {
  if (typeof json !== 'string' || !json) return {}
  try {
    const v: unknown = JSON.parse(json)
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

/** One element of an archive page, as hosts may spell it. */
export type ArchivedElement = Partial<MessagesPage['messages'][number]> & {
  message_id?: string
  message_role?: string
  message_content?: string
}

/** One archived element as a `ConvMessage`; null without an id. */
export function archiveToConvMessage(el: ArchivedElement): ConvMessage | null {
  const id = String(el.id ?? el.message_id ?? '').trim()
  if (!id) return null
  const info = parseInfo(el.extra_json)
  const role = typeof el.message_role === 'string' && el.message_role ? el.message_role : ROLES[Number(el.role)] ?? 'user'
  const message_info: ConvMessage['message_info'] = { ...info }
  if (Array.isArray(info.files)) message_info.files = info.files as ConvMessage['files']
  return {
    id,
    message_id: id,
    message_role: role,
    message_content: String(el.content ?? el.message_content ?? ''),
    message_info,
    created_at: Number(el.created_at) || 0,
    seq: Number(el.seq) || 0,
    kind: 'text',
    _streaming: false,
  }
}

export function useArchivePaging(host: ArchiveHost, who: () => { accountId: string; conversationId: string }) {
  const archived = ref<ConvMessage[]>([])
  const notice = ref(false)
  let askedExpired = false

  function reset(): void {
    archived.value = []
    notice.value = false
    askedExpired = false
  }

  async function expired(page: MessagesPage, accountId: string, conversationId: string): Promise<boolean> {
    return page.cloud_expired === true || (await host.isCloudExpired(accountId, conversationId))
  }

  async function tryArchive(oldestSeq: number, shownIds: ReadonlySet<string>): Promise<ArchiveStep> {
    const { accountId, conversationId } = who()
    if (notice.value) return 'notice'
    if (!accountId || !conversationId || !(oldestSeq > 0)) return 'fallback'
    const page = await host.loadMessagesBefore(accountId, conversationId, oldestSeq, ARCHIVE_PAGE)
    if (!page) return 'fallback'
    const got = (Array.isArray(page.messages) ? page.messages : [])
      .map((m: ArchivedElement) => archiveToConvMessage(m))
      .filter((m): m is ConvMessage => m !== null && !shownIds.has(String(m.id)))
    if (got.length) archived.value = [...got, ...archived.value]
    const ended = page.exhausted || page.cloud_expired || !got.length
    if (ended && (await expired(page, accountId, conversationId))) {
      notice.value = true
      return 'notice'
    }
    return got.length ? 'shown' : 'fallback'
  }

  async function checkExpired(): Promise<void> {
    const { accountId, conversationId } = who()
    if (askedExpired || !accountId || !conversationId) return
    askedExpired = true
    if (await host.isCloudExpired(accountId, conversationId)) notice.value = true
  }

  return { archived, notice, tryArchive, checkExpired, reset }
}
