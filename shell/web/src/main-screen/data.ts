// What the account sidebar shows of the core's records, read through useFetch: an answer that
// comes after a newer read has started is dropped, so a late one never replaces a newer one.
import { useEffect } from 'react'
import { getLogger } from '../../shared/logger'
import { throttle } from '../../shared/util'
import { BackendRemote } from '../backend-com'
import type { Account, AccountId, MsgId, WebxdcMessageInfo } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'
import { useRefreshOn } from '../hooks/useRefreshOn'
import { BADGE_EVENTS, onBadgeRecount } from '../system-integration/index'

const log = getLogger('renderer/main-screen/recent-apps')

// events come in runs: one read for a run
const REREAD_GAP = 200

// a failure is an answer here: the sidebar shows it as its error button
const readAccounts = () =>
  BackendRemote.rpc.getAllAccounts().then(
    list => ({ list, failed: null }),
    (e: unknown) => ({ list: null, failed: String((e as Error).message ?? e) }),
  )

/** The accounts in their order, null until read, and the error of the last read; read again
 * after the core changes the list and on `reload`. */
export function useAccounts(): { accounts: Account[] | null; failed: string | null; reload: () => void } {
  const fetch = useFetch(readAccounts, [])!
  const refresh = fetch.refresh
  // the list's event is the core's, of no account
  useEffect(() => {
    const again = throttle(refresh, REREAD_GAP)
    BackendRemote.on('AccountsChanged', again)
    return () => {
      BackendRemote.off('AccountsChanged', again)
      again.cancel()
    }
  }, [refresh])
  const last = fetch.lingeringResult?.ok ? fetch.lingeringResult.value : null
  return { accounts: last?.list ?? null, failed: last?.failed ?? null, reload: fetch.refresh }
}

// a failed read never answers, so the count shown stays
const readFreshCount = (accountId: AccountId) =>
  BackendRemote.rpc.getFreshMsgs(accountId).then(
    ids => ids.length,
    () => new Promise<number>(() => {}),
  )

/** The number of the account's fresh messages, 0 until read; read again after the events that
 * may change it and whenever the window badge is recounted. */
export function useFreshCount(accountId: AccountId): number {
  const fetch = useFetch(readFreshCount, [accountId])!
  const refresh = fetch.refresh
  useRefreshOn(accountId, BADGE_EVENTS, refresh, REREAD_GAP)
  useEffect(() => onBadgeRecount(refresh), [refresh])
  return fetch.lingeringResult?.ok ? fetch.lingeringResult.value : 0
}

// a header button without its name is no error of the page: the app itself says more when opened
const readRecentAppInfo = (accountId: AccountId, id: MsgId) =>
  BackendRemote.rpc.getWebxdcInfo(accountId, id).then(
    info => info ?? Promise.reject(new Error('no information')),
  ).catch((error: unknown) => {
    log.warn('Failed to load webxdc info for app:', id, error)
    return 'failed' as const
  })

/** A recent app's info for its header button: 'loading' until read, 'failed' when it cannot be. */
export function useRecentAppInfo(accountId: AccountId, id: MsgId): WebxdcMessageInfo | 'loading' | 'failed' {
  const fetch = useFetch(readRecentAppInfo, [accountId, id])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : 'loading'
}
