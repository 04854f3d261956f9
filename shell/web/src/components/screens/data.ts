// What the account screens show of the core's records, read through useFetch: an answer that
// comes after a newer read has started (for another account) is dropped.
import { BackendRemote } from '../../backend-com'
import type { Account, AccountId } from '../../backend/generated'
import { useFetch } from '../../hooks/useFetch'

const readAccountInfo = (accountId: AccountId) => BackendRemote.rpc.getAccountInfo(accountId)

/** The account's record, null until read. */
export function useAccountInfo(accountId: AccountId): Account | null {
  const fetch = useFetch(readAccountInfo, [accountId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

// the size formatter loads here, not with the first screen; a size that cannot be read shows as "?"
const readAccountSize = (accountId: AccountId) =>
  Promise.all([BackendRemote.rpc.getAccountFileSize(accountId), import('filesize')]).then(
    ([bytes, { filesize }]) => String(filesize(bytes)),
    () => '?',
  )

/** The size of the account's files for people, "?" until read. */
export function useAccountSize(accountId: AccountId): string {
  const fetch = useFetch(readAccountSize, [accountId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : '?'
}

const readOnboardingProfile = (accountId: AccountId, _qr: unknown) =>
  BackendRemote.rpc.batchGetConfig(accountId, ['displayname', 'selfavatar']).then(c => ({ name: c.displayname || null, avatar: c.selfavatar || null }))

/** The name and picture stored for the account being made, null until read; read again for
 * each invitation scanned meanwhile (`qr`), not when only the texts change. */
export function useOnboardingProfile(accountId: AccountId, qr: unknown): { name: string | null; avatar: string | null } | null {
  const fetch = useFetch(readOnboardingProfile, [accountId, qr])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}
