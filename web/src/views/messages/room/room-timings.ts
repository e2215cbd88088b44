// Timing constants of the messages view and its rooms.
export const RoomTimings = Object.freeze({
  ingestDebounceMs: 500, // service pages are handed to the local store this long after the last one
  catchUpMs: 20_000, // periodic catch-up of the open room
  streamCheckMs: 1_000, // how often the stream link's status is looked at
  backfillPauseMs: 250, // between backfill rounds
  backfillRounds: 80,
  highlightMs: 1_500,
  awaitReplyMs: 60_000, // an awaited agent reply is given up after this
  skeletonMs: 120, // the message list's skeleton shows after this
  toastMs: 1_800, // the view's own toast
  visibilityRefreshMs: 30_000, // at most one list refresh per this on becoming visible
  accountRetryMs: 800,
})
