import { useEffect, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/hooks/useDelayedSearch')

/**
 * The ids `ask` finds, asked `delay` ms after it last changed (the first time at once, so a
 * search opened with a text answers without a wait) and again each time `rerunOn` calls back;
 * no `ask` means no search and no ids. An answer to an older `ask` is dropped.
 */
export function useDelayedSearch(
  ask: (() => Promise<number[]>) | null,
  delay: number,
  failure: string,
  rerunOn?: (run: () => void) => () => void,
): number[] {
  const [ids, setIds] = useState<number[]>([])
  const first = useRef(true)
  useEffect(() => {
    if (!ask) {
      setIds([])
      return
    }
    let cancelled = false
    const run = () =>
      ask().then(found => {
        if (!cancelled) setIds(found)
      }, e => log.error(failure, e))
    const timer = setTimeout(run, first.current ? 0 : delay)
    first.current = false
    const off = rerunOn?.(() => void run())
    return () => {
      cancelled = true
      clearTimeout(timer)
      off?.()
    }
  }, [ask, delay, failure, rerunOn])
  return ids
}
