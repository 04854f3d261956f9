// What the composer shows of the core's records, read through useFetch: an answer that comes
// after a newer read has started (for another account) is dropped.
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { AccountId } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'

const log = getLogger('renderer/composer/emoji-sticker-picker')

// packs that cannot be read show as none
const readStickerPacks = (accountId: AccountId) =>
  BackendRemote.rpc.miscGetStickers(accountId).catch((error: unknown): Record<string, string[]> => {
    log.error('reading the sticker packs failed', error)
    return {}
  })

/** The user's sticker packs, their files by pack name; null until read and while `on` is false. */
export function useStickerPacks(accountId: AccountId, on: boolean): Record<string, string[]> | null {
  const fetch = useFetch(on ? readStickerPacks : null, on ? [accountId] : null)
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
