// The app catalogue as the picker shows it, read through useFetch once per opening: an answer
// for another account (or a picker closed meanwhile) is dropped.
import { BackendRemote } from '../../backend-com'
import type { AccountId } from '../../backend/generated'
import { unknownErrorToString } from '../../contacts/errors'
import { useFetch } from '../../hooks/useFetch'
import { type AppInfo, type Fetch, isOffline, loadCatalogue } from './catalogue'

export type Load = { state: 'loading' } | { state: 'failed'; offline: boolean; error: string } | { state: 'ready'; apps: AppInfo[] }

const LOADING: Load = { state: 'loading' }
const longDate = (date: Date) => date.toLocaleDateString(undefined, { dateStyle: 'long' })

/** The core's HTTP fetch for the account, through which the catalogue and its icons come. */
export const httpFetch = (accountId: AccountId): Fetch => url => BackendRemote.rpc.getHttpResponse(accountId, url)

// a catalogue that cannot be loaded is an answer: the picker says why, and whether offline
const readCatalogue = (accountId: AccountId): Promise<Load> =>
  loadCatalogue(httpFetch(accountId), longDate).then(
    apps => ({ state: 'ready', apps }),
    async (error: unknown) => {
      const connectivity = await BackendRemote.rpc.getConnectivity(accountId).catch(() => null)
      return { state: 'failed', offline: isOffline(connectivity), error: unknownErrorToString(error) }
    },
  )

/** The catalogue, loading until it has come or failed. */
export function useAppCatalogue(accountId: AccountId): Load {
  const fetch = useFetch(readCatalogue, [accountId])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : LOADING
}
