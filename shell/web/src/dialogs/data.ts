// What the dialogs show of the core's records, read through useFetch: an answer that comes
// after a newer read has started (another search text, a later change of contacts) is dropped,
// so a late one never replaces a newer one.
import { useCallback, useEffect, useState } from 'react'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { AccountId, ChatId, Contact, ContactId, FullChat, Viewtype } from '../backend/generated'
import { useFetch, useKeyedCache, usePatchedFetch, type KeyedCache } from '../hooks/useFetch'
import { useRefreshOn } from '../hooks/useRefreshOn'
import { C_SELF } from '../message/status'
import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/dialogs/qr/QrCode')

const CONTACT_CHANGES = ['ContactsChanged'] as const
const MEDIA_CHANGES = ['MsgsChanged', 'IncomingMsgBunch', 'MsgDeleted'] as const

const readContactIds = (accountId: AccountId, flags: number, query: string) => BackendRemote.rpc.getContactIds(accountId, flags, query)
const NO_IDS: number[] = []

/** The ids of the contacts matching `query`, read again whenever contacts change; the previous
 * ids stay while another text is read. */
export function useContactIds(accountId: AccountId, flags: number, query: string): { ids: number[]; reload: () => void } {
  const fetch = useFetch(readContactIds, [accountId, flags, query])
  const reload = fetch!.refresh
  useRefreshOn(accountId, CONTACT_CHANGES, reload)
  return { ids: fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : NO_IDS, reload }
}

const readBlocked = (accountId: AccountId) => BackendRemote.rpc.getBlockedContacts(accountId)
const BLOCKED_REREAD_GAP = 500

/** The blocked contacts, null until first read; read again after contact changes, at most every 500 ms. */
export function useBlockedContacts(accountId: AccountId): Contact[] | null {
  const fetch = useFetch(readBlocked, [accountId])
  useRefreshOn(accountId, CONTACT_CHANGES, fetch?.refresh, BLOCKED_REREAD_GAP)
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

const readContact = (accountId: AccountId, id: ContactId) => BackendRemote.rpc.getContact(accountId, id)
const readContactAgain = (accountId: AccountId, id: ContactId, _change: number) => readContact(accountId, id)

/** The record a profile was opened with, replaced by the one read after each change of contacts. */
export function useFollowedContact<T extends Contact>(accountId: AccountId, opened: T): T {
  const [initial] = useState(opened)
  const [change, setChange] = useState(0)
  useEffect(() => onAVEvent(accountId, 'ContactsChanged', () => setChange(n => n + 1)), [accountId])
  const fetch = useFetch(change ? readContactAgain : null, change ? [accountId, initial.id, change] : null)
  return fetch?.lingeringResult?.ok ? (fetch.lingeringResult.value as T) : initial
}

const readVerifier = (accountId: AccountId, id: ContactId) =>
  readContact(accountId, id).then(
    c => (c.displayName ? { name: c.displayName, id } : null),
    () => 'failed' as const,
  )

/** Who verified a contact: its name and id, null where there is none to show, 'failed' when it cannot be read. */
export function useVerifier(accountId: AccountId, verifierId: ContactId | null | undefined): { name: string; id: ContactId } | 'failed' | null {
  const wanted = verifierId && verifierId !== C_SELF ? verifierId : null
  const fetch = useFetch(wanted === null ? null : readVerifier, wanted === null ? null : [accountId, wanted])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

const readSelfChatImage = async (accountId: AccountId) => {
  const chatId = await BackendRemote.rpc.createChatByContactId(accountId, C_SELF)
  return (await BackendRemote.rpc.getBasicChatInfo(accountId, chatId)).profileImage
}

/** The picture of the user's own chat, for the own profile; null until read and for others. */
export function useSelfChatImage(accountId: AccountId, isSelf: boolean): string | null {
  const fetch = useFetch(isSelf ? readSelfChatImage : null, isSelf ? [accountId] : null)
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

const readEncryptionInfo = (accountId: AccountId, chatId: ChatId | undefined, contactId: ContactId | null | undefined) =>
  contactId !== undefined && contactId !== null
    ? BackendRemote.rpc.getContactEncryptionInfo(accountId, contactId)
    : BackendRemote.rpc.getChatEncryptionInfo(accountId, chatId!)

/** The core's encryption report of a contact, or else of a chat; null until read. */
export function useEncryptionInfo(accountId: AccountId, chatId: ChatId | undefined, contactId: ContactId | null | undefined): string | null {
  const fetch = useFetch(readEncryptionInfo, [accountId, chatId, contactId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

const readEphemeralTimer = (accountId: AccountId, chatId: ChatId) => BackendRemote.rpc.getChatEphemeralTimer(accountId, chatId)

/** A chat's disappearing-messages timer in seconds; null until read. */
export function useEphemeralTimer(accountId: AccountId, chatId: ChatId): number | null {
  const fetch = useFetch(readEphemeralTimer, [accountId, chatId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

const readChatMedia = (accountId: AccountId, chatId: ChatId | null, first: Viewtype, second: Viewtype | null) =>
  BackendRemote.rpc.getChatMedia(accountId, chatId, first, second, null)

/** The media ids of a chat (of all chats for null) of the two view types, oldest first; empty
 * until read and while `on` is false; read again, at most every `gap` ms, after the events that
 * add or remove messages, the previous ids staying meanwhile. */
export function useChatMedia(accountId: AccountId, chatId: ChatId | null, [first, second]: [Viewtype, Viewtype | null], on: boolean, gap: number): number[] {
  const fetch = useFetch(on ? readChatMedia : null, on ? [accountId, chatId, first, second] : null)
  useRefreshOn(accountId, MEDIA_CHANGES, fetch?.refresh, gap)
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : NO_IDS
}

// without an address the hint names none
const readOwnAddress = (accountId: AccountId) =>
  BackendRemote.rpc.getConfig(accountId, 'addr').then(
    value => value ?? '',
    (error: unknown) => {
      log.error('could not read the own address', error)
      return ''
    },
  )

/** The account's own address, '' until read and when it cannot be. */
export function useOwnAddress(accountId: AccountId): string {
  const fetch = useFetch(readOwnAddress, [accountId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : ''
}

const readContactsByIds = (accountId: AccountId, ids: number[]) => BackendRemote.rpc.getContactsByIds(accountId, ids)

/** Contact records loaded as their rows come into view; a change of contacts drops them (with
 * the answers still on their way) so the rows in view load again. */
export function useContactCache(accountId: AccountId): { contacts: KeyedCache<Contact>['records']; loadMissing: KeyedCache<Contact>['loadMissing'] } {
  const load = useCallback((ids: number[]) => readContactsByIds(accountId, ids), [accountId])
  const cache = useKeyedCache(load, accountId)
  const { reset } = cache
  useEffect(() => onAVEvent(accountId, 'ContactsChanged', reset), [accountId, reset])
  return { contacts: cache.records, loadMissing: cache.loadMissing }
}

const readGroup = (accountId: AccountId, chatId: ChatId, _change: number) => BackendRemote.rpc.getFullChatById(accountId, chatId)
const readPastMembers = (accountId: AccountId, key: string) => {
  const ids = key ? key.split(',').map(Number) : []
  return readContactsByIds(accountId, ids).then(byId => ids.map(id => byId[id]).filter(Boolean))
}
const NO_CONTACTS: Contact[] = []

/** The record of an open group and its past members: the group is read again after each change
 * of it, the past members when they change; a change of contacts replaces the changed ones in
 * both lists, and a full read begun before that keeps the replacement when it answers later. */
export function useGroupMembers(accountId: AccountId, opened: FullChat): { chat: FullChat; pastContacts: Contact[] } {
  const chatId = opened.id
  const [change, setChange] = useState(0)
  const group = usePatchedFetch(change ? readGroup : null, change ? [accountId, chatId, change] : null, opened)
  const chat = group.value!
  const pastKey = ((chat as FullChat & { pastContactIds?: number[] }).pastContactIds ?? []).join(',')
  const past = usePatchedFetch(readPastMembers, [accountId, pastKey], NO_CONTACTS)
  const pastContacts = past.value!

  useEffect(() => onAVEvent(accountId, 'ChatModified', e => e.chatId === chatId && setChange(n => n + 1)), [accountId, chatId])
  const { patch: patchGroup } = group
  const { patch: patchPast } = past
  useEffect(
    () =>
      onAVEvent(accountId, 'ContactsChanged', e => {
        const current = chat.contactIds.concat(pastContacts.map(c => c.id))
        const ids = e.contactId === null ? current : current.includes(e.contactId) ? [e.contactId] : []
        if (ids.length === 0) return
        const got = readContactsByIds(accountId, ids)
        // only contacts still in the lists are replaced
        patchGroup(got, (c, byId) => ({ ...c, contacts: c.contacts.map(x => byId[x.id] ?? x) }))
        patchPast(got, (list, byId) => list.map(x => byId[x.id] ?? x))
      }),
    [accountId, chat.contactIds, pastContacts, patchGroup, patchPast],
  )
  return { chat, pastContacts }
}
