import { useEffect } from 'react'
import { throttle } from '../../shared/util'
import { onAVEvent } from '../backend-com'
import type { AccountId, EventType } from '../backend/generated'

/**
 * Calls `refresh` (a fetch's) after each of the account's events of the `kinds` given; with a
 * `gap`, a burst of them at most once every `gap` milliseconds. `kinds` is compared by content.
 */
export function useRefreshOn(accountId: AccountId, kinds: readonly EventType['kind'][], refresh: (() => void) | undefined, gap?: number): void {
  const key = kinds.join(' ')
  useEffect(() => {
    if (!refresh) return
    const throttled = gap ? throttle(refresh, gap) : null
    const offs = key.split(' ').map(kind => onAVEvent(accountId, kind as EventType['kind'], () => (throttled ?? refresh)()))
    return () => {
      throttled?.cancel()
      for (const off of offs) off()
    }
  }, [accountId, key, refresh, gap])
}
