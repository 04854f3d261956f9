// The records of one message that its dialogs show, each read through useFetch: an answer that
// comes after a newer read has started is dropped, so a late one never replaces a newer one.
import { useEffect } from 'react'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { AccountId, Contact, ContactId, Message, MsgId } from '../backend/rpc'
import { useFetch } from '../hooks/useFetch'

export type ReadReceipt = { contactId: ContactId; timestamp: number }
export type ReadReceipts = { list: ReadReceipt[]; contacts: Record<number, Contact> } | { error: string }

const errorText = (e: unknown) => (e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e))

const readMessage = (accountId: AccountId, id: MsgId) => BackendRemote.rpc.getMessage(accountId, id)
const readMessageInfo = (accountId: AccountId, id: MsgId) => BackendRemote.rpc.getMessageInfo(accountId, id)

async function readReceipts(accountId: AccountId, messageId: MsgId): Promise<ReadReceipts> {
  try {
    const list = await BackendRemote.rpc.getMessageReadReceipts(accountId, messageId)
    const contacts: Record<number, Contact> = {}
    await Promise.all(list.map(async r => (contacts[r.contactId] = await BackendRemote.rpc.getContact(accountId, r.contactId))))
    return { list, contacts }
  } catch (e) {
    return { error: errorText(e) }
  }
}

/** The message, or null until it is read (or when it cannot be). */
export function useMessage(accountId: AccountId, id: MsgId): Message | null {
  const fetch = useFetch(readMessage, [accountId, id])
  return fetch?.result?.ok ? fetch.result.value : null
}

/** The core's technical text about the message, empty until it is read. */
export function useMessageInfo(accountId: AccountId, id: MsgId): string {
  const fetch = useFetch(readMessageInfo, [accountId, id])
  return fetch?.result?.ok ? fetch.result.value : ''
}

/** Who has read the message, read again whenever the core reports another reader of it; the
 * previous list stays shown meanwhile. */
export function useReadReceipts(accountId: AccountId, id: MsgId): ReadReceipts | null {
  const fetch = useFetch(readReceipts, [accountId, id])
  const refresh = fetch?.refresh
  useEffect(
    () =>
      onAVEvent(accountId, 'MsgRead', event => {
        if ((event as { msgId?: MsgId }).msgId === id) refresh?.()
      }),
    [accountId, id, refresh],
  )
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
