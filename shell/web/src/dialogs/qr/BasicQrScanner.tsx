import React, { useRef } from 'react'
import { useTranslationFunction } from '../../i18n'
import Dialog, { DialogHeader, type DialogProps } from '../../components/Dialog'
import { ScanBody, useScanFailedAlert } from './ScanBody'

/** Scans a code and gives its text back to the caller without processing it. */
export default function BasicQrScanner({ onSuccess, onClose }: { onSuccess: (text: string) => void } & DialogProps) {
  const tx = useTranslationFunction()
  const failed = useScanFailedAlert()
  const done = useRef(false)
  const onScanSuccess = (text: string) => {
    if (!text || done.current) return
    done.current = true
    onSuccess(text)
    onClose()
  }
  return (
    <Dialog onClose={() => onClose()} dataTestid="basic-qr-scanner">
      <DialogHeader title={tx('qrscan_title')} />
      <ScanBody onScanSuccess={onScanSuccess} onError={failed} onClose={() => onClose()} />
    </Dialog>
  )
}
