// Sign-in, registration and sign-out requests. Each goes with the stored
// token, if any, like every other request.
import { apiPost, apiRequest } from '@/api/client'
import type { PasswordLoginBody, RegisterBody, TokenAnswer } from '@/types/account'

/** POST /auth/password-login */
export function passwordLogin(body: PasswordLoginBody): Promise<TokenAnswer | null | undefined> {
  return apiPost('/auth/password-login', body)
}

/** POST /auth/register-code */
export async function requestRegisterCode(email: string): Promise<void> {
  await apiPost('/auth/register-code', { email })
}

/** POST /auth/register */
export function registerAccount(body: RegisterBody): Promise<unknown> {
  return apiPost('/auth/register', body)
}

/**
 * POST /auth/logout with {}, sent with the token still stored. keepalive: the
 * request outlives the reload that follows the sign-out.
 */
export async function logout(): Promise<void> {
  await apiRequest('/auth/logout', { method: 'POST', body: {}, keepalive: true })
}
