// Build settings of the page. The API base address comes from the build
// (VITE_BV_API_BASE); tests that serve one build against a service on another
// port set window.__BV_API_BASE__ from an init script before the page runs.
// Only page script can set that global, so a link cannot move the API base.
const BUILD_API_BASE = import.meta.env.VITE_BV_API_BASE || 'http://127.0.0.1:8787/api'

/** The administrator's contact address (sign-in page and contact page). */
export const ADMIN_CONTACT_EMAIL = import.meta.env.VITE_BV_ADMIN_EMAIL || 'admin@brivane.com'

export function apiBase(): string {
  const override = typeof window !== 'undefined' ? (window as { __BV_API_BASE__?: unknown }).__BV_API_BASE__ : undefined
  const base = typeof override === 'string' && override ? override : BUILD_API_BASE
  return base.replace(/\/+$/, '')
}
