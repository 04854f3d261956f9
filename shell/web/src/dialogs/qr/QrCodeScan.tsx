import React, { useRef } from 'react'
import { getLogger } from '../../../shared/logger'
import { useTranslationFunction } from '../../i18n'
import { useProcessQr } from '../../hooks/useProcessQr'
import Dialog, { DialogHeader, type DialogProps } from '../../components/Dialog'
import { ScanContext } from '../../qr'
import { selectedAccountId } from '../contactList'
import { ScanBody, useScanFailedAlert } from './ScanBody'
import { errorMessage } from './imageScan'
import type { AccountId } from '../../backend/generated'

const log = getLogger('renderer/dialogs/qr/QrCodeScan')

/** Scans a code and hands it to the QR processing; one text only. */
export function QrCodeScanQrInner({ onClose, scanContext, accountId }: { onClose: () => void; scanContext: ScanContext; accountId?: AccountId }) {
  const processQr = useProcessQr()
  const failed = useScanFailedAlert()
  const processing = useRef(false)

  const onScanSuccess = (text: string) => {
    if (!text) return
    if (processing.current) {
      log.debug('Already processing a qr code')
      return
    }
    processing.current = true
    // the scanner closes once the code is handled and takes nothing more: the camera's
    // frames go on arriving until it is gone
    processQr(accountId ?? selectedAccountId(), text, scanContext, onClose).catch(error => {
      log.error('QR code processing failed', error)
      failed(errorMessage(error))
    })
  }

  return <ScanBody onScanSuccess={onScanSuccess} onError={failed} onClose={onClose} />
}

/** The scan dialog of a given context. */
export function QrCodeScanner({ onClose, scanContext = ScanContext.DEFAULT, accountId }: { scanContext?: ScanContext; accountId?: AccountId } & DialogProps) {
  const tx = useTranslationFunction()
  return (
    <Dialog onClose={() => onClose()} dataTestid="qr-code-scanner">
      <DialogHeader title={tx('qrscan_title')} />
      <QrCodeScanQrInner onClose={() => onClose()} scanContext={scanContext} accountId={accountId} />
    </Dialog>
  )
}
