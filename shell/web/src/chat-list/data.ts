// What the chat list's search shows of the core's records, read through useFetch: an answer
// that comes after a newer read has started (for another chat or text) is dropped.
import { useCallback } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { AccountId, ChatId, MessageSearchResult } from '../backend/generated'
import { useContactCache } from '../dialogs/data'
import { useDelayedSearch } from '../hooks/useDelayedSearch'
import { useFetch, useKeyedCache, type FetchOptions } from '../hooks/useFetch'

const log = getLogger('renderer/chatlist-search')

// a chat whose name cannot be read is searched without one
const readChatName = (accountId: AccountId, chatId: ChatId) =>
  BackendRemote.rpc.getBasicChatInfo(accountId, chatId).then(
    c => c.name,
    () => null,
  )

/** The name of the chat searched in, null for a search of all chats and until read. */
export function useSearchedChatName(accountId: AccountId, chatId: ChatId | null): string | null {
  const fetch = useFetch(chatId === null ? null : readChatName, chatId === null ? null : [accountId, chatId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

// a text that cannot be checked is no address
const checkAddress = (text: string) =>
  BackendRemote.rpc.checkEmailValidity(text).catch((e: unknown) => {
    log.error('the address could not be checked', e)
    return false
  })
const ADDRESS_CHECK: FetchOptions = { delay: 100 }

/** Whether the search text is an e-mail address, asked of the core once the text has stayed
 * 100 ms; an answer for an older text counts for nothing. */
export function useQueryIsEmail(query: string): boolean {
  const trimmed = query.trim()
  const asked = trimmed.length > 2
  const fetch = useFetch(asked ? checkAddress : null, asked ? [trimmed] : null, ADDRESS_CHECK)
  return fetch?.result?.ok === true && fetch.result.value
}

/** The messages matching the search text (in one chat, oldest first, or in all, newest first)
 * once typing pauses for 200 ms, the name of the chat searched in, and their rows loaded as
 * they come into view. */
export function useMessageSearch(accountId: AccountId, query: string, chatId: ChatId | null) {
  const ask = useCallback(
    () => BackendRemote.rpc.searchMessages(accountId, query, chatId).then(found => (chatId !== null ? [...found].reverse() : found)),
    [accountId, query, chatId],
  )
  const ids = useDelayedSearch(query ? ask : null, 200, 'message search failed')
  const chatName = useSearchedChatName(accountId, chatId)
  const loadRows = useCallback((want: number[]) => BackendRemote.rpc.messageIdsToSearchResults(accountId, want), [accountId])
  const rows = useKeyedCache<MessageSearchResult>(loadRows, accountId)
  return { ids, results: rows.records, chatName, load: rows.loadMissing }
}

/** The contacts matching a global search once typing pauses for 100 ms, read again when
 * contacts change, and their rows loaded as they come into view. */
export function useContactSearch(accountId: AccountId, query: string) {
  const cache = useContactCache(accountId)
  const trimmed = query.trim()
  const ask = useCallback(() => BackendRemote.rpc.getContactIds(accountId, 0, trimmed), [accountId, trimmed])
  const rerunOn = useCallback((run: () => void) => onAVEvent(accountId, 'ContactsChanged', run), [accountId])
  const ids = useDelayedSearch(trimmed ? ask : null, 100, 'contact search failed', rerunOn)
  return { ids, cache }
}
