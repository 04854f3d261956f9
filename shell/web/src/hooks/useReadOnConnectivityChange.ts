import { useEffect, useRef, useState } from 'react'
import { onAVEvent } from '../backend-com'
import type { AccountId } from '../backend/generated'

/**
 * A value read from the core at once and again `wait` ms after the last connectivity change
 * of the account; null before the first answer, and none is asked without an account.
 * Answers that arrive after the component is gone are dropped.
 */
export function useReadOnConnectivityChange<T>(
  accountId: AccountId | undefined,
  read: (accountId: AccountId) => Promise<T>,
  wait: number,
  onError: (error: unknown) => void,
): T | null {
  const [value, setValue] = useState<T | null>(null)
  const calls = useRef({ read, onError })
  calls.current = { read, onError }
  useEffect(() => {
    if (accountId === undefined) return
    let timer: ReturnType<typeof setTimeout> | undefined
    let live = true
    const load = () =>
      calls.current.read(accountId).then(
        v => live && setValue(() => v),
        error => calls.current.onError(error),
      )
    void load()
    const off = onAVEvent(accountId, 'ConnectivityChanged', () => {
      clearTimeout(timer)
      timer = setTimeout(() => void load(), wait)
    })
    return () => {
      live = false
      clearTimeout(timer)
      off()
    }
  }, [accountId, wait])
  return value
}
