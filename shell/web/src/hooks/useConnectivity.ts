// The account's connectivity number as the settings and the account card show it, read through
// useFetch: an answer that comes after a newer read has started is dropped.
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { AccountId } from '../backend/generated'
import { useFetch } from './useFetch'
import { useRefreshOn } from './useRefreshOn'

const log = getLogger('renderer/hooks/useConnectivity')

// a failed read never answers, so the value shown stays
const readConnectivity = (accountId: AccountId) =>
  BackendRemote.rpc.getConnectivity(accountId).catch((error: unknown) => {
    log.warn('get_connectivity failed', error)
    return new Promise<number>(() => {})
  })
const CONNECTIVITY_CHANGES = ['ConnectivityChanged'] as const

/** The account's connectivity number, null until read and without an account; read again
 * after each change, with a `gap` a run of them at most every `gap` ms. */
export function useConnectivity(accountId: AccountId | undefined, gap?: number): number | null {
  const fetch = useFetch(accountId === undefined ? null : readConnectivity, accountId === undefined ? null : [accountId])
  useRefreshOn(accountId ?? 0, CONNECTIVITY_CHANGES, fetch?.refresh, gap)
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
