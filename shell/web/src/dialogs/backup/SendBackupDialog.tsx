import React, { useEffect, useReducer, useRef, useState } from 'react'
import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { BackendRemote, onAVEvent } from '../../backend-com'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'
import { OrvaneProgressBar } from '../../components/FormControls'
import { useAlertDialog, useConfirmationDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { errorText } from '../contactList'
import QrImage from '../qr/QrImage'
import { cancelNeedsConfirmation, initialSendState, sendBackupReducer, sendBackupView } from './sendBackupState'
import TroubleshootingButton from './TroubleshootingButton'
import { selectedAccountId } from '../../services'

const log = getLogger('renderer/dialogs/SendBackupDialog')
const TEST_ID = 'send-backup-dialog'

/** Offers the selected account to a second device through a QR code the other device scans. */
export default function SendBackupDialog({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const confirm = useConfirmationDialog()
  const [accountId] = useState(selectedAccountId)
  const [state, dispatch] = useReducer(sendBackupReducer, initialSendState)
  const view = sendBackupView(state)
  const stateRef = useRef(state)
  stateRef.current = state
  // once the user has left, the end of the transfer is no failure to report
  const gone = useRef(false)

  useEffect(() => onAVEvent(accountId, 'ImexProgress', event => dispatch({ type: 'progress', progress: event.progress })), [accountId])

  useEffect(
    () => () => {
      // a transfer never outlives its dialog
      gone.current = true
      void BackendRemote.rpc.stopOngoingProcess(accountId).catch(error => log.warn('stop_ongoing_process failed', error))
    },
    [accountId],
  )

  const leave = () => {
    gone.current = true
    onClose()
  }

  const start = async () => {
    if (stateRef.current.inProgress) return
    dispatch({ type: 'start' })
    // the offer runs until the other device has its copy; the code is read meanwhile
    const offer = BackendRemote.rpc.provideBackup(accountId)
    offer.catch(() => {})
    try {
      const svg = await BackendRemote.rpc.getBackupQrSvg(accountId)
      const text = await BackendRemote.rpc.getBackupQr(accountId)
      dispatch({ type: 'qr', svg, text })
      await offer
      if (!gone.current) leave()
    } catch (error) {
      if (gone.current) log.info('networked transfer ended with its dialog', error)
      else {
        log.error('networked transfer failed', error)
        dispatch({ type: 'failed', message: errorText(error) })
      }
    } finally {
      dispatch({ type: 'ended' })
      await BackendRemote.rpc.stopOngoingProcess(accountId).catch(error => log.warn('stop_ongoing_process failed', error))
    }
  }

  const cancel = async () => {
    const { stage, copied } = stateRef.current
    if (!cancelNeedsConfirmation(stage)) {
      leave()
      return
    }
    const yes = await confirm({
      header: copied ? tx('multidevice_abort') : undefined,
      message: copied ? tx('multidevice_abort_will_invalidate_copied_qr') : tx('multidevice_abort'),
      confirmLabel: tx('yes'),
      cancelLabel: tx('no'),
      dataTestid: 'send-backup-abort',
    })
    if (!yes) return
    gone.current = true
    await BackendRemote.rpc.stopOngoingProcess(accountId).catch(error => log.warn('stop_ongoing_process failed', error))
    onClose()
  }

  const copy = async () => {
    const text = stateRef.current.qrText
    if (text === null) return
    await runtime.writeClipboardText(text)
    dispatch({ type: 'copied' })
    await alert(tx('copied_to_clipboard'))
  }

  return (
    // Escape is the cancel button, question included
    <Dialog onClose={() => {}} onEscape={() => void cancel()} width={680} canOutsideClickClose={false} className="send-backup-dialog" dataTestid={TEST_ID}>
      <DialogHeader title={tx('multidevice_title')} />
      <DialogBody>
        <DialogContent paddingBottom>
          {view.page === 'intro' ? (
            <p className="send-backup-intro">{tx('multidevice_this_creates_a_qr_code')}</p>
          ) : (
            <div className="send-backup-progress" data-testid="send-backup-stage" data-stage={state.stage}>
              {view.qr && <QrImage svg={state.qrSvg!} alt={tx('qr_code')} className="send-backup-qr" />}
              {view.status === 'preparing_account' && <p className="send-backup-status">{tx('preparing_account')}</p>}
              {view.status === 'transferring' && <p className="send-backup-status full-width">{tx('transferring')}</p>}
              {view.bar && <OrvaneProgressBar value={state.progress ?? 0} max={1000} />}
              {view.steps && (
                <ol className="send-backup-steps">
                  <li>{tx('multidevice_install_dc_on_other_device')}</li>
                  <li>{tx('multidevice_same_network_hint')}</li>
                  <li>{tx('multidevice_tap_scan_on_other_device')}</li>
                </ol>
              )}
              {view.error && (
                <p className="send-backup-error" role="alert">
                  {view.error}
                </p>
              )}
            </div>
          )}
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        {view.page === 'intro' ? (
          <FooterActions>
            <FooterActionButton onClick={() => void cancel()} dataTestid="send-backup-cancel">
              {tx('cancel')}
            </FooterActionButton>
            <FooterActionButton styling="primary" onClick={() => void start()} dataTestid="send-backup-continue">
              {tx('perm_continue')}
            </FooterActionButton>
          </FooterActions>
        ) : (
          <FooterActions align="spaceBetween">
            <TroubleshootingButton />
            <div className="send-backup-actions">
              {view.qr && (
                <FooterActionButton onClick={() => void copy()} dataTestid="send-backup-copy">
                  {tx('global_menu_edit_copy_desktop')}
                </FooterActionButton>
              )}
              <FooterActionButton onClick={() => void cancel()} dataTestid="send-backup-cancel">
                {tx('cancel')}
              </FooterActionButton>
            </div>
          </FooterActions>
        )}
      </DialogFooter>
    </Dialog>
  )
}
