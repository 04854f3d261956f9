// What the gallery's tiles show of the core's records, read through useFetch: an answer that
// comes after a newer read has started is dropped.
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { AccountId, MsgId, WebxdcMessageInfo } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'

const log = getLogger('renderer/gallery/tiles')

// a tile whose app cannot be read shows as broken: no error of the page
const readAppInfo = (accountId: AccountId, id: MsgId) =>
  BackendRemote.rpc.getWebxdcInfo(accountId, id).then(
    info => info,
    (error: unknown) => {
      log.warn('app info of a gallery tile', id, error)
      return 'error' as const
    },
  )

/** An app tile's info: null until read, 'error' when it cannot be. */
export function useAppTileInfo(accountId: AccountId, id: MsgId): WebxdcMessageInfo | null | 'error' {
  const fetch = useFetch(readAppInfo, [accountId, id])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
