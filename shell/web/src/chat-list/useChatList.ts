import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { getLogger } from '../../shared/logger'
import { throttle } from '../../shared/util'
import { BackendRemote, onAVEvent } from '../backend-com'
import { ChatRowCache } from './rowCache'
import { peekStartupChatlist, peekStartupRows, releaseStartupRows, takeStartupChatlist, takeStartupRows } from '../startup'
import type { AccountId, ChatId } from '../backend/generated'
import { services } from '../services'

const log = getLogger('renderer/chatlist')

/**
 * Chat ids for the list's parameters. The ids of the default view are kept while another
 * view is shown, so that returning to it is instant; the last good result stays on failure.
 */
export function useChatList(accountId: AccountId, flags: number, query: string) {
  // ids the start already holds render with the first pass
  const [defaultIds, setDefaultIds] = useState<number[] | null>(() => peekStartupChatlist(accountId))
  const peeked = useRef(defaultIds !== null)
  const [otherIds, setOtherIds] = useState<number[] | null>(null)
  const isDefault = flags === 0 && query === ''

  const fetchDefault = useMemo(
    () =>
      throttle(() => {
        ;(takeStartupChatlist(accountId) ?? BackendRemote.rpc.getChatlistEntries(accountId, null, null, null)).then(setDefaultIds, e =>
          log.error('failed to fetch chat ids', e),
        )
      }, 200),
    [accountId],
  )
  const params = useRef({ flags, query })
  params.current = { flags, query }
  const fetchOther = useMemo(
    () =>
      throttle(() => {
        const { flags, query } = params.current
        if (flags === 0 && query === '') return
        BackendRemote.rpc
          .getChatlistEntries(accountId, flags || null, query || null, null)
          .then(ids => {
            if (params.current.flags === flags && params.current.query === query) setOtherIds(ids)
          }, e => log.error('failed to fetch chat ids', e))
      }, 200),
    [accountId],
  )

  // Subscribed in the commit of the first render, before another task can run; the ids it
  // showed are current when the start still held them here (a change drops them).
  useLayoutEffect(() => {
    const off = onAVEvent(accountId, 'ChatlistChanged', () => {
      fetchDefault()
      fetchOther()
    })
    const current = peeked.current && takeStartupChatlist(accountId) !== null
    peeked.current = false
    if (!current) fetchDefault()
    return off
  }, [accountId, fetchDefault, fetchOther])
  useEffect(() => {
    if (!isDefault) fetchOther()
  }, [isDefault, flags, query, fetchOther])
  useEffect(() => () => (fetchDefault.cancel(), fetchOther.cancel()), [fetchDefault, fetchOther])

  const ids = isDefault ? defaultIds : otherIds
  services.refetchChatlist = () => {
    fetchDefault()
    fetchOther()
  }
  return ids ?? NO_IDS
}

// one empty list, not a new one a render: the list's users run effects when it changes
const NO_IDS: number[] = []

/** The row cache of an account, kept current by the core's change events. */
export function useChatRows(accountId: AccountId, ids: readonly number[]) {
  const seeded = useRef(false)
  const cache = useMemo(() => {
    const rows = new ChatRowCache(list => takeStartupRows(accountId, list) ?? BackendRemote.rpc.getChatlistItemsByEntries(accountId, list))
    // rows the start already holds render with the first pass
    const first = peekStartupRows(accountId)
    seeded.current = first !== null
    if (first) rows.seed(first)
    return rows
  }, [accountId])
  const idsRef = useRef(ids)
  idsRef.current = ids
  useLayoutEffect(() => {
    const off = onAVEvent(accountId, 'ChatlistItemChanged', e => {
      void cache.onItemChanged((e as { chatId?: ChatId }).chatId, idsRef.current)
    })
    // seeded rows that the start no longer held were changed meanwhile: all are read again
    if (seeded.current && !releaseStartupRows(accountId)) void cache.onItemChanged(undefined, idsRef.current)
    seeded.current = false
    return off
  }, [accountId, cache])
  const version = useSyncExternalStore(
    l => cache.subscribe(l),
    () => cache.version,
  )
  return { cache, version }
}
