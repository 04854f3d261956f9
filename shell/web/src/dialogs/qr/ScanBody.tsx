import React, { useCallback, useRef } from 'react'
import { getLogger } from '../../../shared/logger'
import { useTranslationFunction } from '../../i18n'
import { useAlertDialog } from '../../hooks/dialog'
import { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions } from '../../components/Dialog'
import QrReader, { type QrReaderHandle } from './QrReader'

const log = getLogger('renderer/dialogs/qr/ScanBody')

/** The reader with paste and cancel below it. */
export function ScanBody({ onScanSuccess, onError, onClose }: { onScanSuccess: (text: string) => void; onError: (text: string) => void; onClose: () => void }) {
  const tx = useTranslationFunction()
  const reader = useRef<QrReaderHandle>(null)
  return (
    <>
      <DialogBody>
        <DialogContent>
          <QrReader ref={reader} onScanSuccess={onScanSuccess} onError={onError} />
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="spaceBetween">
          <FooterActionButton onClick={() => void reader.current?.handlePasteFromClipboard()} dataTestid="qr-scan-paste">
            {tx('global_menu_edit_paste_desktop')}
          </FooterActionButton>
          <FooterActionButton onClick={onClose} dataTestid="qr-scan-cancel">
            {tx('cancel')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </>
  )
}

/** A failure as the user sees it: the reader could not read, and why. */
export function useScanFailedAlert() {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  return useCallback(
    (text: string) => {
      log.warn('QR code scan failed', text)
      void alert(tx('qrscan_failed') + ' ' + text, 'qrscan-failed')
    },
    [tx, alert],
  )
}
