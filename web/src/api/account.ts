// The signed-in account.
import { apiGet } from '@/api/client'
import type { Account } from '@/types/account'

/** GET /account */
export function fetchAccount(): Promise<Account | null | undefined> {
  return apiGet('/account')
}
