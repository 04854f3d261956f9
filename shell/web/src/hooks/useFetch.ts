import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'

export type FetchResult<T> = { ok: true; value: T } | { ok: false; err: unknown }
export type Fetch<T> = {
  loading: boolean
  result: FetchResult<T> | null
  lingeringResult: FetchResult<T> | null
  refresh: () => void
}
export type FetchOptions = {
  /** A read for new inputs starts once they have stayed this many ms (a change meanwhile cancels
   * it); a refresh reads at once. */
  delay?: number
}

const log = getLogger('renderer/hooks/useFetch')

/** `read`'s answer; when it fails, `report` is told and the answer never comes, so a fetch
 * over it keeps the value it shows. */
export function keepOnFailure<T>(read: Promise<T>, report: (error: unknown) => void): Promise<T> {
  return read.catch((error: unknown) => {
    report(error)
    return new Promise<never>(() => {})
  })
}

/** A number that grows whenever one of `deps` differs from the previous render's. */
function useIdentity(deps: readonly unknown[]): number {
  const last = useRef<{ deps: readonly unknown[]; id: number } | null>(null)
  const prev = last.current
  if (!prev || deps.length !== prev.deps.length || deps.some((d, i) => d !== prev.deps[i])) last.current = { deps, id: (prev?.id ?? 0) + 1 }
  return last.current!.id
}

/**
 * Runs `fn(...args)` whenever `fn` or one of the arguments changes; an answer that arrives
 * after a newer fetch has started is dropped, so a slow old answer never wins.
 */
export function useFetch<A extends unknown[], T>(fn: ((...args: A) => Promise<T>) | null, args: A | null, options?: FetchOptions): Fetch<T> | null {
  const [refreshCounter, setRefreshCounter] = useState(0)
  const [stored, setStored] = useState<{ identity: number; result: FetchResult<T> } | null>(null)
  const inputs = useIdentity([fn, ...(args ?? [null])])
  const current = useIdentity([inputs, refreshCounter])
  const identity = useRef(current)
  identity.current = current
  const startedFor = useRef(0)
  const delay = options?.delay

  useEffect(() => {
    if (!fn || !args) return
    const mine = current
    const start = () =>
      fn(...args).then(
        value => {
          if (identity.current === mine) setStored({ identity: mine, result: { ok: true, value } })
        },
        err => {
          log.errorWithoutStackTrace('error while executing fetch', err)
          if (identity.current === mine) setStored({ identity: mine, result: { ok: false, err } })
        },
      )
    const fresh = startedFor.current !== inputs
    startedFor.current = inputs
    if (delay === undefined || !fresh) {
      void start()
      return
    }
    const timer = setTimeout(start, delay)
    return () => clearTimeout(timer)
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

export type Patched<T> = {
  /** the last read's value with the patches made since it started; `initial` until a read answers */
  value: T | null
  /** a read for the current inputs has neither answered nor failed */
  loading: boolean
  refresh: () => void
  /** Applies `apply` with what `got` brings, when it comes, to the value shown and to the answer
   * of any read begun before it. It is dropped when a read begun after it has answered meanwhile. */
  patch: <P>(got: Promise<P>, apply: (value: T, got: P) => T) => void
}

/**
 * A value read like `useFetch`'s and patched meanwhile by smaller reads (one changed record
 * of a list): reads and patches are stamped in the order they start, and a read's answer
 * carries over the patches begun after it, so a late full read never undoes a newer patch,
 * nor a late patch a newer read. Of two patches the one begun later is applied last. A read
 * that fails keeps the value; none is made while `fn` or `args` is null.
 */
export function usePatchedFetch<A extends unknown[], T>(fn: ((...args: A) => Promise<T>) | null, args: A | null, initial: T | null = null): Patched<T> {
  const [refreshCounter, setRefreshCounter] = useState(0)
  const [landed, setLanded] = useState<{ stamp: number; value: T | null }>({ stamp: 0, value: initial })
  const [patches, setPatches] = useState<{ stamp: number; apply: (value: T) => T }[]>([])
  const [settled, setSettled] = useState(0)
  const current = useIdentity([fn, refreshCounter, ...(args ?? [null])])
  const clock = useRef(0)
  const newestRead = useRef(0)
  const landedStamp = useRef(0)

  useEffect(() => {
    // a read still on its way for inputs left is dropped
    const stamp = (newestRead.current = ++clock.current)
    if (!fn || !args) return
    const mine = current
    fn(...args).then(
      value => {
        if (newestRead.current !== stamp) return
        landedStamp.current = stamp
        setLanded({ stamp, value })
        setSettled(mine)
      },
      err => {
        log.errorWithoutStackTrace('error while executing fetch', err)
        if (newestRead.current === stamp) setSettled(mine)
      },
    )
  }, [current])

  const patch = useCallback(<P>(got: Promise<P>, apply: (value: T, got: P) => T) => {
    const stamp = ++clock.current
    got.then(
      p => {
        if (stamp < landedStamp.current) return
        const entry = { stamp, apply: (value: T) => apply(value, p) }
        setPatches(list => [...list.filter(x => x.stamp > landedStamp.current && x.stamp < stamp), entry, ...list.filter(x => x.stamp > stamp)])
      },
      err => log.errorWithoutStackTrace('error while reading a patch', err),
    )
  }, [])

  const value = useMemo(
    () => (landed.value === null ? null : patches.reduce<T>((v, p) => (p.stamp > landed.stamp ? p.apply(v) : v), landed.value)),
    [landed, patches],
  )
  const refresh = useCallback(() => setRefreshCounter(c => c + 1), [])
  return { value, loading: !!fn && !!args && settled !== current, refresh, patch }
}

export type KeyedCache<V> = {
  records: ReadonlyMap<number, V>
  /** Asks for the ids neither cached nor on their way; a failed load is logged and asked again later. */
  loadMissing: (ids: readonly number[]) => Promise<void>
  isCached: (id: number) => boolean
  isLoading: (id: number) => boolean
  /** Drops one record; an answer for it still on its way is dropped too. */
  forget: (id: number) => void
  /** Drops every record and every answer on its way, so they load again as asked. */
  reset: () => void
}

const NO_RECORDS: ReadonlyMap<number, never> = new Map<number, never>()

/**
 * Records by id, loaded on demand through `load` (rows as they scroll into view). A change of
 * `scope` (the account) resets the cache like `reset`: an answer for a scope left, or from
 * before a reset, never lands.
 */
export function useKeyedCache<V>(load: (ids: number[]) => Promise<Record<number, V>>, scope: unknown): KeyedCache<V> {
  const [state, setState] = useState<{ epoch: number; records: ReadonlyMap<number, V> }>({ epoch: 0, records: NO_RECORDS })
  // grows with each reset and change of scope; each id on its way maps to the load that asked for it
  const epoch = useRef(0)
  const pending = useRef(new Map<number, object>())
  const scopeId = useIdentity([scope])
  const seenScope = useRef(scopeId)
  if (seenScope.current !== scopeId) {
    seenScope.current = scopeId
    epoch.current++
    pending.current = new Map()
  }
  const records = state.epoch === epoch.current ? state.records : NO_RECORDS
  const recordsRef = useRef(records)
  recordsRef.current = records
  const loadRef = useRef(load)
  loadRef.current = load

  const loadMissing = useCallback(async (ids: readonly number[]) => {
    const missing = ids.filter(id => id >= 0 && !recordsRef.current.has(id) && !pending.current.has(id))
    if (missing.length === 0) return
    const token = {}
    const asked = pending.current
    const mine = epoch.current
    for (const id of missing) asked.set(id, token)
    let loaded: Record<number, V> | null = null
    try {
      loaded = await loadRef.current(missing)
    } catch (err) {
      log.errorWithoutStackTrace('error while loading records', err)
    }
    const landing = missing.filter(id => asked.get(id) === token)
    for (const id of landing) asked.delete(id)
    if (!loaded || landing.length === 0 || mine !== epoch.current) return
    const got = loaded
    setState(s => {
      const next = new Map(s.epoch === mine ? s.records : NO_RECORDS)
      for (const id of landing) if (id in got) next.set(id, got[id])
      return { epoch: mine, records: next }
    })
  }, [])

  const forget = useCallback((id: number) => {
    pending.current.delete(id)
    setState(s => {
      if (!s.records.has(id)) return s
      const next = new Map(s.records)
      next.delete(id)
      return { ...s, records: next }
    })
  }, [])
  const reset = useCallback(() => {
    pending.current = new Map()
    setState({ epoch: ++epoch.current, records: NO_RECORDS })
  }, [])
  const isCached = useCallback((id: number) => recordsRef.current.has(id), [])
  const isLoading = useCallback((id: number) => pending.current.has(id), [])
  return { records, loadMissing, isCached, isLoading, forget, reset }
}
