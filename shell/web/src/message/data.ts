// The records of one message that its views show, each read through useFetch: an answer that
// comes after a newer read has started is dropped, so a late one never replaces a newer one.
import { useEffect } from 'react'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { AccountId, Contact, ContactId, Message, MsgId, WebxdcMessageInfo } from '../backend/generated'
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

const readWebxdcInfo = (accountId: AccountId, id: MsgId) => BackendRemote.rpc.getWebxdcInfo(accountId, id)
// status updates come in runs: the info is read again once a run pauses
const WEBXDC_UPDATE_PAUSE = 500

/** An app message's info: null until it is first read, 'error' when the last read failed; read
 * again after the app's status updates, the previous info staying shown meanwhile. */
export function useWebxdcInfo(accountId: AccountId, id: MsgId): WebxdcMessageInfo | null | 'error' {
  const fetch = useFetch(readWebxdcInfo, [accountId, id])
  const refresh = fetch?.refresh
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined
    const emitter = BackendRemote.getContextEvents(accountId)
    const onUpdate = (event: { msgId?: unknown }) => {
      if (event.msgId !== id) return
      clearTimeout(timer)
      timer = setTimeout(() => refresh?.(), WEBXDC_UPDATE_PAUSE)
    }
    emitter.on('WebxdcStatusUpdate', onUpdate as never)
    return () => {
      clearTimeout(timer)
      emitter.off('WebxdcStatusUpdate', onUpdate as never)
    }
  }, [accountId, id, refresh])
  const last = fetch?.lingeringResult
  return last ? (last.ok ? last.value : 'error') : null
}
