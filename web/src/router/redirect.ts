// Where the sign-in page goes next. Only a path of this app is followed:
// it starts with "/" and not with "//" or "/\" (which browsers read as
// another host); anything else goes to "/messages".
export function safeRedirect(value: unknown): string {
  if (typeof value !== 'string' || !value) return '/messages'
  if (!value.startsWith('/') || value.startsWith('//') || value.startsWith('/\\')) return '/messages'
  return value
}
