// What the connectivity toast shows of the core's records, read through useFetch: an answer
// that comes after a newer read has started (after a later change, or for another account)
// is dropped, so a late one never replaces a newer one.
import { useEffect, useMemo, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { AccountId } from '../backend/generated'
import { keepOnFailure, useFetch } from '../hooks/useFetch'
import { connectivityState, debounceFirstAtOnce, type NetworkState } from './connectivity'

const log = getLogger('renderer/connectivity-toast')

// each answer is its own object, so that the same state twice is two answers; a failed read
// never answers, so the state shown stays
const readConnectivityState = (accountId: AccountId, _change: number) =>
  keepOnFailure(BackendRemote.rpc.getConnectivity(accountId), e => log.warn('get_connectivity failed', e)).then(value => ({ state: connectivityState(value) }))

/** The account's connectivity as the toast shows it, read after each change the core reports
 * (the first at once, later ones once they pause for 300 ms); null before the first change,
 * and a null state for a level the toast does not show. */
export function useReportedConnectivity(accountId: AccountId): { state: NetworkState | null } | null {
  const [change, setChange] = useState<{ accountId: AccountId; n: number } | null>(null)
  const bump = useMemo(() => debounceFirstAtOnce(() => setChange(c => ({ accountId, n: (c?.n ?? 0) + 1 })), 300), [accountId])
  useEffect(() => {
    const off = onAVEvent(accountId, 'ConnectivityChanged', () => bump())
    return () => {
      off()
      bump.cancel()
    }
  }, [accountId, bump])
  const asked = change?.accountId === accountId ? change.n : null
  const fetch = useFetch(asked === null ? null : readConnectivityState, asked === null ? null : [accountId, asked])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
