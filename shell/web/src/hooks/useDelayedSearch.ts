import { useEffect, useRef } from 'react'
import { getLogger } from '../../shared/logger'
import { keepOnFailure, useFetch } from './useFetch'

const log = getLogger('renderer/hooks/useDelayedSearch')

const NO_IDS: number[] = []

// a failed search never answers, so the ids shown stay; `cleared` tags the answer with the
// number of times the search was closed before it was asked
const search = (ask: () => Promise<number[]>, failure: string, cleared: number) =>
  keepOnFailure(ask(), e => log.error(failure, e)).then(ids => ({ ids, cleared }))

/**
 * The ids `ask` finds, asked `delay` ms after it last changed (the first time at once, so a
 * search opened with a text answers without a wait) and again each time `rerunOn` calls back;
 * no `ask` means no search and no ids. An answer to an older `ask`, or to an older run of it,
 * is dropped.
 */
export function useDelayedSearch(
  ask: (() => Promise<number[]>) | null,
  delay: number,
  failure: string,
  rerunOn?: (run: () => void) => () => void,
): number[] {
  const asked = useRef(false)
  const cleared = useRef(0)
  const wasOpen = useRef(false)
  if (wasOpen.current && !ask) cleared.current++
  wasOpen.current = !!ask
  const fetch = useFetch(ask ? search : null, ask ? [ask, failure, cleared.current] : null, { delay: asked.current ? delay : 0 })
  const refresh = fetch?.refresh
  useEffect(() => {
    if (ask) asked.current = true
  }, [ask])
  useEffect(() => (refresh && rerunOn ? rerunOn(refresh) : undefined), [refresh, rerunOn])
  const found = fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
  // the ids of a search closed since are not shown under a new text
  return found && found.cleared === cleared.current ? found.ids : NO_IDS
}
