import { useCallback, useEffect, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'

export type FetchResult<T> = { ok: true; value: T } | { ok: false; err: unknown }
export type Fetch<T> = {
  loading: boolean
  result: FetchResult<T> | null
  lingeringResult: FetchResult<T> | null
  refresh: () => void
}

const log = getLogger('renderer/hooks/useFetch')

/**
 * Runs `fn(...args)` whenever `fn` or one of the arguments changes; an answer that arrives
 * after a newer fetch has started is dropped, so a slow old answer never wins.
 */
export function useFetch<A extends unknown[], T>(fn: ((...args: A) => Promise<T>) | null, args: A | null): Fetch<T> | null {
  const [refreshCounter, setRefreshCounter] = useState(0)
  const [stored, setStored] = useState<{ identity: number; result: FetchResult<T> } | null>(null)
  const identity = useRef(0)
  const lastDeps = useRef<unknown[] | null>(null)

  const deps = [fn, refreshCounter, ...(args ?? [null])]
  const changed = !lastDeps.current || deps.length !== lastDeps.current.length || deps.some((d, i) => d !== lastDeps.current![i])
  if (changed) {
    lastDeps.current = deps
    identity.current++
  }
  const current = identity.current

  useEffect(() => {
    if (!fn || !args) return
    const mine = current
    fn(...args).then(
      value => {
        if (identity.current === mine) setStored({ identity: mine, result: { ok: true, value } })
      },
      err => {
        log.errorWithoutStackTrace('error while executing fetch', err)
        if (identity.current === mine) setStored({ identity: mine, result: { ok: false, err } })
      },
    )
  }, [current])

  const refresh = useCallback(() => setRefreshCounter(c => c + 1), [])
  if (!fn || !args) return null
  const loading = stored?.identity !== current
  return {
    loading,
    result: loading ? null : stored!.result,
    lingeringResult: stored?.result ?? null,
    refresh,
  }
}

export function useFetchGeneric<T>(fn: (() => Promise<T>) | null): Fetch<T> | null {
  return useFetch(fn, fn ? ([] as []) : null)
}
