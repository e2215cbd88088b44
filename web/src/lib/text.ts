// The text of a value the service sent: undefined and null are empty, any
// other value its String form.
export const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))
