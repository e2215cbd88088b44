// Byte sizes as the page shows them: whole bytes below 1 KiB, then KB and MB
// with one decimal and GB with two (binary units).

export function formatBytes(value: unknown): string {
  const n = typeof value === 'number' ? value : Number(value)
  const v = Number.isFinite(n) && n > 0 ? n : 0
  if (v < 1024) return `${Math.floor(v)} B`
  if (v < 1024 ** 2) return `${(v / 1024).toFixed(1)} KB`
  if (v < 1024 ** 3) return `${(v / 1024 ** 2).toFixed(1)} MB`
  return `${(v / 1024 ** 3).toFixed(2)} GB`
}
