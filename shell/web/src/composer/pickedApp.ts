// A webxdc app picked from the catalogue becomes the draft's file: its archive is fetched
// through the core (as the catalogue is), written as a temporary file and attached.
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { AppStoreUrl, type AppInfo } from '../dialogs/appPicker/catalogue'
import { unknownErrorToString } from '../contacts/errors'
import type { AccountId } from '../backend/generated'

/** Where a user can look for the app by hand when the download fails. */
export const PUBLIC_APP_CATALOGUE = AppStoreUrl

export function downloadFailedText(address: string, error: string): string {
  return `Failed download the app file from the store:\n${error}\n\nYou may try to download the app manually from\n\n${address}\n\nor\n${PUBLIC_APP_CATALOGUE}`
}

/** Fetches the app's archive and hands it to `addFile`; throws the text to show on failure. */
export async function attachPickedApp(accountId: AccountId, app: AppInfo, addFile: (path: string, fileName: string) => Promise<void>): Promise<void> {
  const address = AppStoreUrl + app.cache_relname
  let blob: string
  try {
    blob = (await BackendRemote.rpc.getHttpResponse(accountId, address)).blob
    if (!blob) throw new Error('the answer was empty')
  } catch (error) {
    throw new Error(downloadFailedText(address, unknownErrorToString(error)))
  }
  const path = await runtime.writeTempFileFromBase64(app.cache_relname, blob)
  try {
    await addFile(path, app.cache_relname)
  } finally {
    await runtime.removeTempFile(path)
  }
}
