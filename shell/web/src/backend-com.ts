import { runtime } from '../runtime/runtime'
import { countCall } from '../shared/logger'
import type { BaseAvelin } from './backend/client'
import type { CoreEvent, AccountId } from './backend/rpc'

/** The one JSON-RPC client of the interface. */
export const BackendRemote: BaseAvelin = runtime.createAvelinConnection(countCall)

/** Subscribes to one event kind of one account; returns the unsubscribe function. */
export function onAVEvent<K extends CoreEvent['kind']>(
  accountId: AccountId,
  kind: K,
  listener: (event: Extract<CoreEvent, { kind: K }>) => void,
): () => void {
  const emitter = BackendRemote.getContextEvents(accountId)
  const l = listener as (event: CoreEvent) => void
  emitter.on(kind, l)
  return () => emitter.off(kind, l)
}
