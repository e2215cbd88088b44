// Long texts in message bubbles and one-line previews. A bubble lays out and
// renders only the first LONG_TEXT_CHARS characters of a longer text until
// the reader asks for the whole; a preview line keeps PREVIEW_CHARS. Both
// keep the cost of a message list independent of one message's size: the
// stored text is never changed, only what is drawn.

/** Characters a bubble draws before the reader opens the whole text. */
export const LONG_TEXT_CHARS = 10_000
/** Characters of a one-line preview (sidebar rows). */
export const PREVIEW_CHARS = 200

/** The first `limit` characters, never ending inside a surrogate pair. */
function head(text: string, limit: number): string {
  let end = limit
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) end -= 1
  return text.slice(0, end)
}

/** The part of `text` a bubble draws folded, or null when it is drawn whole. */
export function foldLongText(text: string, limit: number = LONG_TEXT_CHARS): string | null {
  return text.length > limit ? head(text, limit) : null
}

/** A preview line: the text up to PREVIEW_CHARS characters, with "…" when cut. */
export function previewLine(text: string, limit: number = PREVIEW_CHARS): string {
  return text.length > limit ? `${head(text, limit)}…` : text
}
