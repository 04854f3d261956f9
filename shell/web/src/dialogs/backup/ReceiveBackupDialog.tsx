import React, { useRef } from 'react'
import { getLogger } from '../../../shared/logger'
import { DialogBody, DialogContent, DialogFooter, DialogWithHeader, FooterActions, type DialogProps } from '../../components/Dialog'
import { useProcessQr } from '../../hooks/useProcessQr'
import { useTranslationFunction } from '../../i18n'
import { ScanContext } from '../../qr'
import { errorMessage } from '../qr/imageScan'
import QrReader from '../qr/QrReader'
import { useScanFailedAlert } from '../qr/ScanBody'
import TroubleshootingButton from './TroubleshootingButton'
import { selectedAccountId } from '../../services'

const log = getLogger('renderer/dialogs/ReceiveBackupDialog')

/** Scans the code another device shows to hand its account over to this one. */
export default function ReceiveBackupDialog({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const processQr = useProcessQr()
  const failed = useScanFailedAlert()
  const processing = useRef(false)

  const onScanSuccess = (text: string) => {
    if (!text || processing.current) return
    processing.current = true
    // the flag stays: whatever the code was, the dialog closes when it is processed, and a
    // frame read meanwhile must not start a second processing
    processQr(selectedAccountId(), text, ScanContext.TRANSFER_BACKUP, onClose).catch(error => {
      log.error('processing the backup code failed', error)
      failed(errorMessage(error))
    })
  }

  return (
    <DialogWithHeader title={tx('multidevice_receiver_title')} onClose={() => onClose()} className="receive-backup" dataTestid="receive-backup-dialog">
      <DialogBody>
        <DialogContent>
          <p className="receive-backup-instruction">{tx('multidevice_open_settings_on_other_device')}</p>
          <QrReader onScanSuccess={onScanSuccess} onError={failed} />
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="start">
          <TroubleshootingButton />
        </FooterActions>
      </DialogFooter>
    </DialogWithHeader>
  )
}
