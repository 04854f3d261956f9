// What the relay dialogs show of the core's records, read through useFetch: an answer that
// comes after a newer read has started (after a change of relays) is dropped, so a late one
// never replaces a newer one.
import { useState } from 'react'
import { BackendRemote } from '../../backend-com'
import type { AccountId, EnteredLoginParam } from '../../backend/generated'
import { useFetch } from '../../hooks/useFetch'
import { useRefreshOn } from '../../hooks/useRefreshOn'
import { services } from '../../services'
import { transportRows, type TransportRow } from './transportRules'

const TRANSPORT_CHANGES = ['TransportsModified'] as const

// a failure is an answer here: the dialog tells it and keeps the rows it shows
const readTransportRows = (accountId: AccountId) =>
  Promise.all([BackendRemote.rpc.getConfig(accountId, 'configured_addr'), BackendRemote.rpc.listTransports(accountId)]).then(
    ([configuredAddr, transports]) => ({ rows: transportRows(transports, configuredAddr), failed: null }),
    (failed: unknown) => ({ rows: null, failed }),
  )

/** The account's relays as rows, null until first read; the rows stay when a later read fails,
 * which `failure` then holds (a new object for each failed read). Read again after each change
 * of relays and on `reload`. */
export function useTransportRows(accountId: AccountId): { rows: TransportRow[] | null; failure: { failed: unknown } | null; reload: () => void } {
  const fetch = useFetch(readTransportRows, [accountId])!
  useRefreshOn(accountId, TRANSPORT_CHANGES, fetch.refresh)
  const answer = fetch.lingeringResult?.ok ? fetch.lingeringResult.value : null
  const [kept, setKept] = useState<TransportRow[] | null>(null)
  if (answer?.rows && answer.rows !== kept) setKept(answer.rows)
  return { rows: answer?.rows ?? kept, failure: answer && answer.rows === null ? answer : null, reload: fetch.refresh }
}

export type EditedTransport = { transport: EnteredLoginParam; isBrisko: boolean }

async function readTransportToEdit(addr: string | undefined): Promise<EditedTransport> {
  const accountId = services.selectedAccountId
  if (accountId === undefined) throw new Error('can not load settings when no account is selected')
  const [transports, config] = await Promise.all([
    BackendRemote.rpc.listTransports(accountId),
    BackendRemote.rpc.batchGetConfig(accountId, ['configured_addr', 'is_brisko']),
  ])
  if (transports.length === 0) throw new Error('no transport found')
  const wanted = addr ?? config.configured_addr
  const transport = transports.find(t => t.addr === wanted)
  if (!transport) throw new Error('configured transport not found in transport list')
  return { transport, isBrisko: config.is_brisko === '1' }
}

// a failure is an answer here: the dialog tells it and closes
const readTransportOrFailure = (addr: string | undefined) =>
  readTransportToEdit(addr).then(
    (loaded): { loaded: EditedTransport } | { failed: unknown } => ({ loaded }),
    (failed: unknown) => ({ failed }),
  )

/** The selected account's relay of address `addr` (the default one without), with whether the
 * profile is of the relay family; null until read. */
export function useTransportToEdit(addr: string | undefined): { loaded: EditedTransport } | { failed: unknown } | null {
  const fetch = useFetch(readTransportOrFailure, [addr])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
