// Contact records, and the chats a contact is in, that views show, read through useFetch: an answer that comes after a newer
// read has started is dropped, so a late one never replaces a newer one.
import { BackendRemote } from '../backend-com'
import type { AccountId, Contact, ContactId } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'

const NONE: Record<number, Contact> = {}
const readContacts = (accountId: AccountId, ids: readonly ContactId[]) => BackendRemote.rpc.getContactsByIds(accountId, [...ids])

/** The contacts of `ids` by id, empty until they are first read; while another list of ids is
 * read the previous contacts stay. `ids` is compared by identity, so a caller keeps it the same
 * array while its content does not change. */
export function useContactsByIds(accountId: AccountId, ids: readonly ContactId[]): Record<number, Contact> {
  const fetch = useFetch(readContacts, [accountId, ids])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : NONE
}

const readContact = (accountId: AccountId, id: ContactId) => BackendRemote.rpc.getContact(accountId, id)

/** The contact `id`, or undefined until it is read; none is read when `id` is undefined. */
export function useContact(accountId: AccountId, id: ContactId | undefined): Contact | undefined {
  const fetch = useFetch(id === undefined ? null : readContact, id === undefined ? null : [accountId, id])
  return fetch?.result?.ok ? fetch.result.value : undefined
}

const readChatsWithContact = (accountId: AccountId, id: ContactId) => BackendRemote.rpc.getChatlistEntries(accountId, null, null, id)
const NO_CHATS: number[] = []

/** The chat-list entries that the contact `id` is in, empty until they are read. */
export function useChatsWithContact(accountId: AccountId, id: ContactId): number[] {
  const fetch = useFetch(readChatsWithContact, [accountId, id])
  return fetch?.result?.ok ? fetch.result.value : NO_CHATS
}
