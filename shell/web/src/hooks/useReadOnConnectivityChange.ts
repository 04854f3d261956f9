import { useCallback, useEffect, useRef } from 'react'
import { onAVEvent } from '../backend-com'
import type { AccountId } from '../backend/generated'
import { keepOnFailure, useFetch } from './useFetch'

/**
 * A value read from the core at once and again `wait` ms after the last connectivity change
 * of the account; null before the first answer, and none is asked without an account. A
 * failed read leaves the value shown. An answer that arrives after a newer read has started,
 * for another account or after the component is gone is dropped.
 */
export function useReadOnConnectivityChange<T>(
  accountId: AccountId | undefined,
  read: (accountId: AccountId) => Promise<T>,
  wait: number,
  onError: (error: unknown) => void,
): T | null {
  const calls = useRef({ read, onError })
  calls.current = { read, onError }
  const readNow = useCallback(
    (id: AccountId) => keepOnFailure(calls.current.read(id), error => calls.current.onError(error)),
    [],
  )
  const fetch = useFetch(accountId === undefined ? null : readNow, accountId === undefined ? null : [accountId])
  const refresh = fetch?.refresh
  useEffect(() => {
    if (accountId === undefined || !refresh) return
    let timer: ReturnType<typeof setTimeout> | undefined
    const off = onAVEvent(accountId, 'ConnectivityChanged', () => {
      clearTimeout(timer)
      timer = setTimeout(refresh, wait)
    })
    return () => {
      clearTimeout(timer)
      off()
    }
  }, [accountId, refresh, wait])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
