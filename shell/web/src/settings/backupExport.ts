import { useCallback, useContext } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { BackendRemote, onAVEvent } from '../backend-com'
import { useDialog } from '../components/DialogStack'
import { unknownErrorToString } from '../contacts'
import { ScreenContext } from '../contexts'
import ExportProgressDialog from '../dialogs/backup/ExportProgressDialog'
import { useConfirmationDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'
import { rememberLastUsedPath } from '../stores/lastUsedPath'
import type { AccountId } from '../backend/generated'

const log = getLogger('renderer/settings/backup')

let stopListening = () => {}

/** Writes a backup of the account into a folder the user picks, with its progress shown. */
export function useBackupExport() {
  const tx = useTranslationFunction()
  const { openDialog, closeDialog } = useDialog()
  const confirm = useConfirmationDialog()
  const { userFeedback } = useContext(ScreenContext)
  const run = useCallback(
    async (accountId: AccountId) => {
      const yes = await confirm({ message: tx('pref_backup_export_explain'), confirmLabel: tx('pref_backup_export_start_button') })
      if (!yes) return
      const { defaultPath, setLastPath } = await rememberLastUsedPath('last_directory:backup', name => runtime.getAppPath(name))
      const [folder] = await runtime.showOpenFileDialog({
        title: tx('export_backup_desktop'),
        buttonLabel: tx('save'),
        properties: ['openDirectory', 'createDirectory'],
        defaultPath,
      })
      if (!folder) return
      setLastPath(folder)
      // the core answers the export before the page has read the event naming the file, so a
      // successful export listens on until that event comes; a newer export takes its place
      stopListening()
      const stop = onAVEvent(accountId, 'ImexFileWritten', event => {
        stop()
        userFeedback({ type: 'success', text: tx('pref_backup_written_to_x', event.path) })
      })
      stopListening = stop
      const progress = openDialog(ExportProgressDialog, { accountId })
      try {
        await BackendRemote.rpc.exportBackup(accountId, folder, null)
      } catch (error) {
        // a cancel ends the export this way too; the progress dialog has shown how it went
        log.error('backup-export failed:', error)
        stop()
      } finally {
        closeDialog(progress)
      }
    },
    [tx, openDialog, closeDialog, confirm, userFeedback],
  )
  // a failure before the export (the folder lookup, the dialog) is said, not swallowed
  return useCallback(
    (accountId: AccountId) =>
      run(accountId).catch(error => {
        log.error('backup-export not started:', error)
        userFeedback({ type: 'error', text: unknownErrorToString(error) })
      }),
    [run, userFeedback],
  )
}
