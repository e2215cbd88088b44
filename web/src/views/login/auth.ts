// Sign-in, registration and sign-out. The remember-me choice decides where
// the token is stored; the device id identifies this installation.
import type { Router, RouteLocationNormalizedLoaded } from 'vue-router'
import * as authApi from '@/api/auth'
import { clearToken, saveToken } from '@/api/token-store'
import { readStoredDeviceId, storeDeviceId } from '@/lib/plain-storage'
import { removeCachedAccount, resetStore } from '@/store/app-store'
import { stopStream } from '@/store/stream-link'
import { t } from '@/i18n/index'
import { safeRedirect } from '@/router/redirect'
import type { TokenAnswer } from '@/types/account'

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

function newDeviceId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  } catch {
    // fall back below
  }
  return `bv-${Date.now()}-${Math.random().toString(16).slice(2)}`
}

export function getDeviceId(): string {
  const stored = readStoredDeviceId()
  if (stored) return stored
  const id = newDeviceId()
  storeDeviceId(id)
  return id
}

/** The route query `redirect` when it is a path of this app, else "/messages". */
export function resolveRedirect(route: Pick<RouteLocationNormalizedLoaded, 'query'> | null | undefined): string {
  return safeRedirect(route?.query ? route.query.redirect : undefined)
}

async function passwordLogin(email: string, password: string): Promise<string> {
  const data = await authApi.passwordLogin({ email, password, client_type: 'desktop', device_id: getDeviceId() })
  return data && data.access_token ? String(data.access_token) : ''
}

/** Signs in; resolves once the token is stored. Rejects with the text to show. */
export async function signIn(email: string, password: string, remember: boolean): Promise<void> {
  const token = await passwordLogin(email, password)
  if (!token) throw new Error(t('auth.noToken'))
  await saveToken(token, remember)
}

export function validEmail(email: unknown): boolean {
  return EMAIL_PATTERN.test(String(email ?? '').trim())
}

export function passwordMeetsRule(password: unknown): boolean {
  const p = String(password ?? '')
  return p.length >= 8 && /[A-Za-z]/.test(p) && /[0-9]/.test(p)
}

/** The registration checks in order; the first failing text, or "" when all pass. */
export interface RegistrationForm {
  email: string
  code: string
  password: string
  confirm: string
}

export function registrationError({ email, code, password, confirm }: RegistrationForm): string {
  if (!validEmail(email)) return t('auth.emailInvalid')
  if (!/^[0-9]{6}$/.test(String(code ?? '').trim())) return t('auth.codeRequired')
  if (!passwordMeetsRule(password)) return t('auth.passwordRule')
  if (password !== confirm) return t('auth.passwordMismatch')
  return ''
}

export async function requestRegisterCode(email: string): Promise<void> {
  await authApi.requestRegisterCode(String(email).trim())
}

/** Registers, signing in once when the answer carries no token. */
export async function register({ email, code, password, confirm, remember }: RegistrationForm & { remember?: boolean }): Promise<void> {
  const mail = String(email).trim()
  const data = await authApi.registerAccount({
    email: mail,
    code: String(code).trim(),
    password,
    password_confirm: confirm,
  })
  let token = ''
  if (data && typeof data === 'object' && Object.prototype.hasOwnProperty.call(data, 'access_token')) {
    const value = (data as TokenAnswer).access_token
    token = value === undefined || value === null ? '' : String(value)
  }
  if (!token) token = await passwordLogin(mail, password)
  if (!token) throw new Error(t('auth.noToken'))
  await saveToken(token, remember !== false)
}

/**
 * Sign-out, in this order: stop the stream, send the logout with the token
 * still stored (keepalive, so the reload below cannot cancel it), clear the
 * token (the host gets token_clear), drop the cached account, empty the
 * store, go to "/login" and reload the page.
 */
export async function signOut(router: Pick<Router, 'replace'>): Promise<void> {
  stopStream()
  authApi.logout().catch(() => {})
  await clearToken()
  removeCachedAccount()
  resetStore()
  try {
    await router.replace('/login')
  } finally {
    window.location.reload()
  }
}
