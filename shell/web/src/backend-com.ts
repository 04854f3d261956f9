import { runtime } from '../runtime/runtime'
import { countCall } from '../shared/logger'
import type { BaseAvelin } from './backend/client'
import type { EventType, AccountId } from './backend/generated'

/** The one JSON-RPC client of the interface. */
export const BackendRemote: BaseAvelin = runtime.createAvelinConnection(countCall)

/** Subscribes to one event kind of one account; returns the unsubscribe function. */
export function onAVEvent<K extends EventType['kind']>(
  accountId: AccountId,
  kind: K,
  listener: (event: Extract<EventType, { kind: K }>) => void,
): () => void {
  const emitter = BackendRemote.getContextEvents(accountId)
  const l = listener as (event: EventType) => void
  emitter.on(kind, l)
  return () => emitter.off(kind, l)
}
