import { useCallback, useContext } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import { unknownErrorToString } from '../contacts'
import { ScreenContext } from '../contexts'
import { useConfirmationDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'
import { rememberLastUsedPath } from '../stores/lastUsedPath'
import type { AccountId } from '../backend/generated'

const log = getLogger('renderer/settings/keys')

export const EXPORT_KEYS_EXPLAIN =
  'Your public and secret key are written as two files into a folder you choose, for use in other OpenPGP programs. ' +
  'Anyone with the secret key file can read your encrypted messages: keep it safe.'
export const IMPORT_KEYS_EXPLAIN =
  'The secret key in the file you choose becomes the key this profile uses, and your contacts learn it from your next messages. ' +
  'A key protected with a passphrase cannot be imported; remove its passphrase first (for instance with gpg --export-secret-keys after gpg --passwd).'

/** Export of the profile's own keys into a folder, and import of a secret key from a file. */
export function useKeysImex() {
  const tx = useTranslationFunction()
  const confirm = useConfirmationDialog()
  const { userFeedback } = useContext(ScreenContext)
  const exportKeys = useCallback(
    async (accountId: AccountId) => {
      if (!(await confirm({ message: EXPORT_KEYS_EXPLAIN, confirmLabel: 'Export Keys' }))) return
      const { defaultPath, setLastPath } = await rememberLastUsedPath('last_directory:keys_export', name => runtime.getAppPath(name))
      const [folder] = await runtime.showOpenFileDialog({
        title: 'Export Secret Keys',
        buttonLabel: tx('save'),
        properties: ['openDirectory', 'createDirectory'],
        defaultPath,
      })
      if (!folder) return
      setLastPath(folder)
      await BackendRemote.rpc.exportSelfKeys(accountId, folder, null)
      userFeedback({ type: 'success', text: 'Keys written to ' + folder })
    },
    [tx, confirm, userFeedback],
  )
  const importKeys = useCallback(
    async (accountId: AccountId) => {
      if (!(await confirm({ message: IMPORT_KEYS_EXPLAIN, confirmLabel: 'Import Key', isConfirmDanger: true }))) return
      const { defaultPath, setLastPath } = await rememberLastUsedPath('last_directory:keys_import', name => runtime.getAppPath(name))
      const [file] = await runtime.showOpenFileDialog({
        title: 'Import Secret Keys',
        properties: ['openFile'],
        filters: [{ name: 'OpenPGP keys', extensions: ['asc', 'gpg', 'pgp', 'key'] }],
        defaultPath,
      })
      if (!file) return
      setLastPath(file.replace(/[/\\][^/\\]*$/, ''))
      await BackendRemote.rpc.importSelfKeys(accountId, file, null)
      userFeedback({ type: 'success', text: 'Secret key imported' })
    },
    [confirm, userFeedback],
  )
  // a failure is said, not swallowed: a wrong file, a key with a passphrase
  const said = useCallback(
    (what: string, run: (accountId: AccountId) => Promise<void>) => (accountId: AccountId) =>
      run(accountId).catch(error => {
        log.error(what + ' failed:', error)
        userFeedback({ type: 'error', text: unknownErrorToString(error) })
      }),
    [userFeedback],
  )
  return { exportKeys: said('key export', exportKeys), importKeys: said('key import', importKeys) }
}
