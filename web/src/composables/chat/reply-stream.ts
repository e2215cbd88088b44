// Reply frames into a streaming message: how a frame's text joins the reply
// received so far. Pure; each surface keeps its own message list.
//
// Contract:
// - A piece (not final) is appended.
// - The final frame is read in the surface's form: "whole" (agent
//   conversations: it repeats the whole reply, so it only fills a reply that
//   got no pieces) or "rest" (the shared-agent page: it carries the last
//   piece or nothing, and is appended).
// - Either way a reply is never shown twice: a final text equal to the reply
//   received so far leaves the reply as it is.
export type FinalFrameForm = 'whole' | 'rest'

export function mergeReplyText(sofar: string, piece: string, done: boolean, form: FinalFrameForm): string {
  if (!done) return sofar + piece
  if (!piece || piece === sofar) return sofar
  if (form === 'whole') return sofar.trim() ? sofar : sofar + piece
  return sofar + piece
}
