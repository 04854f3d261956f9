// The provider's hint that the login form shows for the address typed, read through useFetch:
// the answer for an address left meanwhile is dropped, so it never shows under a newer one.
import { getLogger } from '../../../shared/logger'
import { BackendRemote } from '../../backend-com'
import type { AccountId, ProviderInfo } from '../../backend/generated'
import { useFetch } from '../../hooks/useFetch'

const log = getLogger('renderer/loginForm')

// no hint is no fault of the form
const readProviderInfo = (accountId: AccountId, addr: string) =>
  BackendRemote.rpc.getProviderInfo(accountId, addr).catch((error: unknown) => {
    log.warn('get_provider_info failed', error)
    return null
  })

export type HintRequest = { accountId: AccountId; addr: string } | null

/** The provider information for the address asked about; null while none is asked. */
export function useProviderHint(asked: HintRequest): ProviderInfo | null {
  const fetch = useFetch(asked ? readProviderInfo : null, asked ? [asked.accountId, asked.addr] : null)
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
