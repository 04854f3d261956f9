// What the chat list's search shows of the core's records, read through useFetch: an answer
// that comes after a newer read has started (for another chat) is dropped.
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { AccountId, ChatId, Contact, Qr } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'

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

// a link that cannot be read is logged and never answers: its row stays a placeholder
const readInviteLink = (accountId: AccountId, link: string) =>
  (async () => {
    const qr = await BackendRemote.rpc.checkQr(accountId, link)
    const contact = qr.kind === 'askVerifyContact' && qr.contact_id !== null ? await BackendRemote.rpc.getContact(accountId, qr.contact_id) : null
    return { qr, contact }
  })().catch((e: unknown) => {
    log.error('the invite link could not be read', e)
    return new Promise<never>(() => {})
  })

/** What an invite link typed into the search leads to, with the contact of a contact's link;
 * null until read for this link. */
export function useInviteLink(accountId: AccountId, link: string): { qr: Qr; contact: Contact | null } | null {
  const fetch = useFetch(readInviteLink, [accountId, link])
  return fetch?.result?.ok ? fetch.result.value : null
}
