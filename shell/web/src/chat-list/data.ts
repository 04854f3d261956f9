// What the chat list's search shows of the core's records, read through useFetch: an answer
// that comes after a newer read has started (for another chat) is dropped.
import { BackendRemote } from '../backend-com'
import type { AccountId, ChatId } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'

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
