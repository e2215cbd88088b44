// Pure rules of the messages view: which layer Escape closes, and how a
// room's summary event changes the room records.

/** What is open when Escape is pressed, in the order Escape closes them. */
export interface EscapeLayers {
  startChat: boolean
  newConversation: boolean
  drawer: boolean
  invite: boolean
  avatarUrl: boolean
}

export type EscapeStep = keyof EscapeLayers | 'pane-then-menu'

const ESCAPE_ORDER: ReadonlyArray<keyof EscapeLayers> = ['startChat', 'newConversation', 'drawer', 'invite', 'avatarUrl']

/** The first open layer; else the agent pane, and when it uses nothing, the create menu. */
export function escapeStep(open: EscapeLayers): EscapeStep {
  return ESCAPE_ORDER.find((k) => open[k]) ?? 'pane-then-menu'
}

export interface RoomSummary {
  id?: string
  title?: unknown
  avatar?: unknown
}

interface SummaryTarget {
  id: string | number
  title?: string
  avatar?: string
}

/**
 * Applies a `room-summary-updated` detail to the room's record and to the
 * active room when it is the same room. Answers 'reload' when no record has
 * that id (the list is loaded again), 'ignored' without an id. An avatar equal
 * to the current one gets "v=<ms>" so the picture is fetched again.
 */
export function applyRoomSummaryTo(rooms: SummaryTarget[], active: SummaryTarget | null, d: RoomSummary | null | undefined, nowMs: number): 'applied' | 'reload' | 'ignored' {
  if (!d || !d.id) return 'ignored'
  const room = rooms.find((r) => String(r.id) === String(d.id))
  if (!room) return 'reload'
  const apply = (r: SummaryTarget): void => {
    if (typeof d.title === 'string') r.title = d.title
    if (typeof d.avatar !== 'string') return
    r.avatar = d.avatar === r.avatar ? `${d.avatar}${d.avatar.includes('?') ? '&' : '?'}v=${nowMs}` : d.avatar
  }
  apply(room)
  if (active && String(active.id) === String(d.id) && active !== room) apply(active)
  return 'applied'
}
