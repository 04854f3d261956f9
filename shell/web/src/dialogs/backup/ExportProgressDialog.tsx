import React, { useEffect, useState } from 'react'
import { getLogger } from '../../../shared/logger'
import { BackendRemote, onAVEvent } from '../../backend-com'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'
import { OrvaneProgressBar } from '../../components/FormControls'
import { useTranslationFunction } from '../../i18n'
import type { AccountId } from '../../backend/generated'

const log = getLogger('renderer/dialogs/ExportProgressDialog')

/**
 * The progress of a backup export. Its opener removes it when the export ends; Escape only
 * hides it meanwhile, cancel stops the export.
 */
export default function ExportProgressDialog({ accountId, onClose }: { accountId: AccountId } & DialogProps) {
  const tx = useTranslationFunction()
  const [progress, setProgress] = useState(0)

  useEffect(() => onAVEvent(accountId, 'ImexProgress', event => setProgress(event.progress)), [accountId])

  const cancel = async () => {
    await BackendRemote.rpc.stopOngoingProcess(accountId).catch(e => log.warn('stop_ongoing_process failed', e))
    onClose()
  }

  return (
    <Dialog onClose={() => {}} canOutsideClickClose={false} className="export-progress" dataTestid="export-progress-dialog">
      <DialogHeader title={tx('export_backup_desktop')} />
      <DialogBody>
        <DialogContent paddingBottom>
          <OrvaneProgressBar value={progress} max={1000} />
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={() => void cancel()} dataTestid="export-progress-cancel">
            {tx('cancel')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
