// The question before a scanned relay is added, and the adding itself: the core configures
// the relay, which takes a while, so the dialog stays with its progress until it is done.
import React, { useEffect, useState } from 'react'
import { getLogger } from '../../../shared/logger'
import { BackendRemote, onAVEvent } from '../../backend-com'
import Dialog, { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'
import { OrvaneProgressBar } from '../../components/FormControls'
import { useAlertDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { errorText } from '../contactList'
import { addTransportQuestion } from './transportRules'
import type { AccountId } from '../../backend/generated'

const log = getLogger('renderer/dialogs/addTransport')

type AddTransportProps = { accountId: AccountId; qrText: string; target: string; multiDevice: boolean; confirmLabel?: string }

/** Closes with true once the relay was added; No, Escape and a failure give false. */
export default function AddTransportDialog({ accountId, qrText, target, multiDevice, confirmLabel, onClose }: AddTransportProps & DialogProps) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const [adding, setAdding] = useState(false)
  const [progress, setProgress] = useState(0)

  useEffect(
    () =>
      onAVEvent(accountId, 'ConfigureProgress', event => {
        if (event.progress !== 0) setProgress(event.progress)
      }),
    [accountId],
  )

  const add = async () => {
    setAdding(true)
    try {
      await BackendRemote.rpc.addTransportFromQr(accountId, qrText)
      onClose(true)
    } catch (error) {
      log.error('adding the relay failed', error)
      onClose(false)
      await alert('Relay could not be added. ' + errorText(error))
    }
  }

  return (
    <Dialog onClose={() => onClose(false)} canEscapeKeyClose={!adding} canOutsideClickClose={!adding} dataTestid="add-transport-dialog">
      <DialogBody>
        <DialogContent paddingTop>
          <p className="whitespace">{addTransportQuestion(confirmLabel ?? tx('confirm_add_transport'), target, multiDevice)}</p>
          {adding && <OrvaneProgressBar value={progress} />}
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={() => onClose(false)} disabled={adding} dataTestid="confirm-cancel">
            {tx('no')}
          </FooterActionButton>
          <FooterActionButton styling="primary" onClick={() => void add()} disabled={adding} dataTestid="confirm-ok">
            {tx('yes')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
