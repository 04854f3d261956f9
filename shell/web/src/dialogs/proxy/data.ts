// What the proxy dialog shows of the core's records, read through useFetch: an answer that
// comes after a newer read has started (for another account) is dropped.
import { BackendRemote } from '../../backend-com'
import type { AccountId } from '../../backend/generated'
import { useFetch } from '../../hooks/useFetch'
import { PROXY_KEYS, proxyStateFromStored, type ProxyState } from './proxyState'

// a failure is an answer here: the dialog tells it and closes
const readProxySettings = (accountId: AccountId) =>
  BackendRemote.rpc.batchGetConfig(accountId, PROXY_KEYS).then(
    (config): { loaded: ProxyState } | { failed: unknown } => ({ loaded: proxyStateFromStored(config) }),
    (failed: unknown) => ({ failed }),
  )

/** The account's stored proxies and whether they are on, null until read. */
export function useStoredProxySettings(accountId: AccountId): { loaded: ProxyState } | { failed: unknown } | null {
  const fetch = useFetch(readProxySettings, [accountId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
