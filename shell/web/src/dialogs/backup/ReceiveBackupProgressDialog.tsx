import React, { useEffect, useRef, useState } from 'react'
import { getLogger } from '../../../shared/logger'
import { BackendRemote, onAVEvent } from '../../backend-com'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'
import { OrvaneProgressBar } from '../../components/FormControls'
import { useTranslationFunction } from '../../i18n'
import { errorText } from '../contactList'
import TroubleshootingButton from './TroubleshootingButton'
import { services, selectedAccountId } from '../../services'

const log = getLogger('renderer/dialogs/ReceiveBackupProgressDialog')

/** How long a receive may make no progress before the hint on connecting is shown. */
export const TROUBLESHOOTING_AFTER_MS = 4000


/** Receives the account offered by another device's backup code into the selected account. */
export default function ReceiveBackupProgressDialog({ QrWithToken, onClose }: { QrWithToken: string } & DialogProps) {
  const tx = useTranslationFunction()
  const [accountId] = useState(selectedAccountId)
  const [progress, setProgress] = useState(0)
  const [error, setError] = useState<string | null>(null)
  const [slow, setSlow] = useState(false)
  const settled = useRef(false)
  const gone = useRef(false)

  useEffect(() => onAVEvent(accountId, 'ImexProgress', event => setProgress(event.progress)), [accountId])

  useEffect(() => {
    const timer = setTimeout(() => setSlow(true), TROUBLESHOOTING_AFTER_MS)
    return () => clearTimeout(timer)
  }, [])

  useEffect(() => {
    log.debug('receiving a backup from another device')
    BackendRemote.rpc.getBackup(accountId, QrWithToken).then(
      async () => {
        settled.current = true
        if (gone.current) return
        gone.current = true
        onClose()
        await services.selectAccount?.(accountId)
      },
      err => {
        settled.current = true
        if (gone.current) log.info('receiving ended with its dialog', err)
        else setError(errorText(err))
      },
    )
    return () => {
      // closed while the core still receives: it stops with the dialog
      gone.current = true
      if (!settled.current) void BackendRemote.rpc.stopOngoingProcess(accountId).catch(e => log.warn('stop_ongoing_process failed', e))
    }
  }, [])

  const cancel = async () => {
    gone.current = true
    await BackendRemote.rpc.stopOngoingProcess(accountId).catch(e => log.warn('stop_ongoing_process failed', e))
    onClose()
  }

  return (
    // Escape is the cancel button; a click beside the dialog does nothing
    <Dialog onClose={() => void cancel()} canOutsideClickClose={false} className="receive-backup-progress" dataTestid="receive-backup-progress-dialog">
      <DialogHeader title={tx('multidevice_receiver_title')} />
      <DialogBody>
        <DialogContent paddingBottom>
          <p className="receive-backup-status" data-testid="receive-backup-status">
            {progress === 0 ? tx('connectivity_connecting') : tx('transferring')}
          </p>
          <OrvaneProgressBar value={progress} max={1000} intent={error ? 'danger' : 'primary'} />
          {slow && progress === 0 && !error && (
            <p className="receive-backup-hint" data-testid="receive-backup-slow">
              {tx('multidevice_connection_takes_too_long')}
            </p>
          )}
          {error && (
            <p className="receive-backup-error" role="alert">
              {`${tx('error')}: ${error}`}
            </p>
          )}
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="spaceBetween">
          <TroubleshootingButton />
          <FooterActionButton onClick={() => void cancel()} dataTestid="receive-backup-cancel">
            {tx('cancel')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
