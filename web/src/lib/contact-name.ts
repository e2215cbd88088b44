// The name a contact is shown under.

// The fields read; every field may be missing.
export interface ContactLike {
  peer_remark?: unknown
  peer_name?: unknown
  title?: unknown
}

export function contactDisplayName(record: object | null | undefined): string {
  const contact = record as ContactLike | null | undefined
  for (const key of ['peer_remark', 'peer_name', 'title'] as const) {
    const v = contact?.[key]
    if (v !== undefined && v !== null && String(v) !== '') return String(v)
  }
  return '未命名联系人'
}
