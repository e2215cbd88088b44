// Whether a room's newest unread message mentions the signed-in user.

// The fields read; every field may be missing.
export interface RoomLike {
  unread_count?: unknown
  last_message_extra?: unknown
  last_message_preview?: unknown
}

export function isMentioned(record: object | null | undefined, me: { id?: unknown; name?: unknown } | null | undefined): boolean {
  const room = record as RoomLike | null | undefined
  if (!room || !(Number(room.unread_count) > 0) || !me) return false
  const id = me.id === undefined || me.id === null ? '' : String(me.id)
  const extra = room.last_message_extra as { mention_account_ids?: unknown; mentions?: unknown } | null | undefined
  if (id && extra && typeof extra === 'object') {
    const ids = Array.isArray(extra.mention_account_ids) ? extra.mention_account_ids : []
    if (ids.some((x: unknown) => String(x) === id)) return true
    const mentions = Array.isArray(extra.mentions) ? extra.mentions : []
    if (mentions.some((m: { account_id?: unknown } | null) => m && String(m.account_id) === id)) return true
  }
  const name = String(me.name ?? '').trim()
  return Boolean(name) && String(room.last_message_preview ?? '').includes(`@${name}`)
}
