// Chat records that views show apart from the open chat, read through useFetch: an answer that
// comes after a newer read has started is dropped, so a late one never replaces a newer one.
import { BackendRemote } from '../backend-com'
import type { AccountId, ChatId, FullChat } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'

const readFullChat = (accountId: AccountId, chatId: ChatId) => BackendRemote.rpc.getFullChatById(accountId, chatId)

/** The chat's full record, or null until it is read (or when it cannot be). */
export function useFullChat(accountId: AccountId, chatId: ChatId): FullChat | null {
  const fetch = useFetch(readFullChat, [accountId, chatId])
  return fetch?.result?.ok ? fetch.result.value : null
}
