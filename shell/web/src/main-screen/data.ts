// What the account sidebar shows of the core's records, read through useFetch: an answer that
// comes after a newer read has started is dropped, so a late one never replaces a newer one.
import { useCallback, useEffect, useMemo, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { throttle } from '../../shared/util'
import { BackendRemote } from '../backend-com'
import type { Account, AccountId, ChatId, Message, MsgId, WebxdcMessageInfo } from '../backend/generated'
import { useWebxdcMessageSentListener } from '../chat/webxdcSent'
import { keepOnFailure, useFetch } from '../hooks/useFetch'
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

// each answer is its own object, so that two failures in a row are two answers
const readAccountAgain = (accountId: AccountId, _change: number) =>
  BackendRemote.rpc.getAccountInfo(accountId).then(
    (value): { value: Account | 'error' } => ({ value }),
    () => ({ value: 'error' as const }),
  )
const ITEM_CHANGES = ['AccountsItemChanged'] as const

/** An account's record for its sidebar item: the one of the list, read again after each change
 * of the account (at most every 200 ms); 'error' when that read failed. Whichever came last
 * wins: a list read again brings the newer record. */
export function useAccountRecord(accountId: AccountId, listed: Account): Account | 'error' {
  const [change, setChange] = useState(0)
  const bump = useCallback(() => setChange(n => n + 1), [])
  useRefreshOn(accountId, ITEM_CHANGES, bump, REREAD_GAP)
  const fetch = useFetch(change ? readAccountAgain : null, change ? [accountId, change] : null)
  const answer = fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
  const [last, setLast] = useState<{ listed: Account; answer: { value: Account | 'error' } | null; value: Account | 'error' }>({ listed, answer, value: listed })
  let next = last
  if (listed !== last.listed) next = { ...next, listed, value: listed }
  if (answer && answer !== last.answer) next = { ...next, answer, value: answer.value }
  if (next !== last) setLast(next)
  return next.value
}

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

// rapid chat switching (holding Ctrl+PageDown) must not start a read per chat passed
const RECENT_APPS_GAP = 50
const APP_CHANGES = ['WebxdcInstanceDeleted'] as const

type RecentAppsAsk = { accountId: AccountId; chatId: ChatId; count: number; n: number }

// a failed read never answers, so the apps shown stay
const readRecentApps = (ask: RecentAppsAsk) =>
  keepOnFailure(
    (async () => {
      const ids = (await BackendRemote.rpc.getChatMedia(ask.accountId, ask.chatId, 'Webxdc', null, null)).reverse().slice(0, ask.count)
      const loaded = ids.length === 0 ? {} : await BackendRemote.rpc.getMessages(ask.accountId, ids)
      const messages = ids.flatMap(id => {
        const m = loaded[id]
        return m?.kind === 'message' ? [m] : []
      })
      return { ask, messages }
    })(),
    error => log.error('Failed to fetch last used apps', error),
  )

/** The app messages of a chat, the most recently updated first, as many as `count`; empty
 * until read for this chat. Read again after an app of the chat sent a message and after an
 * app was deleted; the reads, also those of chat switches, at most every 50 ms. */
export function useRecentApps(accountId: AccountId, chatId: ChatId, count: number): Message[] {
  const [asked, setAsked] = useState<RecentAppsAsk | null>(null)
  // one throttle for the life of the header, so that it spans chat switches
  const ask = useMemo(
    () => throttle((a: AccountId, c: ChatId, k: number) => setAsked(p => ({ accountId: a, chatId: c, count: k, n: (p?.n ?? 0) + 1 })), RECENT_APPS_GAP),
    [],
  )
  useEffect(() => () => ask.cancel(), [ask])
  const again = useCallback(() => ask(accountId, chatId, count), [ask, accountId, chatId, count])
  useEffect(again, [again])
  useWebxdcMessageSentListener(accountId, chatId, again)
  useRefreshOn(accountId, APP_CHANGES, again)
  const fetch = useFetch(asked ? readRecentApps : null, asked ? [asked] : null)
  const answer = fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
  const current = answer && answer.ask.accountId === accountId && answer.ask.chatId === chatId && answer.ask.count === count
  return current ? answer.messages : NO_APPS
}
const NO_APPS: Message[] = []
