import React, { useState } from 'react'
import { useTranslationFunction } from '../../i18n'
import Dialog, { type DialogProps } from '../../components/Dialog'
import { ScanContext } from '../../qr'
import { selectedAccountId } from '../contactList'
import { QrCodeShowQrInner } from './QrCodeShow'
import { QrCodeScanQrInner } from './QrCodeScan'
import { useOwnAddress } from '../data'

// openers may name the context by its text
type Props = { qrCode: string; qrCodeSVG: string; scanContext?: ScanContext | `${ScanContext}`; selectScan?: boolean }

/** The own invitation code and the scanner, as two tabs. */
export default function QrCode({ qrCode, qrCodeSVG, scanContext = ScanContext.DEFAULT, selectScan, onClose }: Props & DialogProps) {
  const tx = useTranslationFunction()
  const [tab, setTab] = useState<'show' | 'scan'>(selectScan ? 'scan' : 'show')
  const addr = useOwnAddress(selectedAccountId())

  const tabButton = (id: 'show' | 'scan', label: string) => (
    <button type="button" role="tab" aria-selected={tab === id} className={'av-tab qr-tab' + (tab === id ? ' selected' : '')} onClick={() => setTab(id)} data-testid={'qr-tab-' + id}>
      {label}
    </button>
  )
  return (
    <Dialog onClose={() => onClose()} dataTestid="qr-code-dialog">
      <div className="qr-tabs" role="tablist">
        {tabButton('show', tx('qrshow_title'))}
        {tabButton('scan', tx('qrscan_title'))}
      </div>
      {tab === 'show' ? (
        <QrCodeShowQrInner qrCode={qrCode} qrCodeSVG={qrCodeSVG} description={tx('qrshow_join_contact_hint', addr)} onClose={() => onClose()} />
      ) : (
        <QrCodeScanQrInner onClose={() => onClose()} scanContext={scanContext as ScanContext} />
      )}
    </Dialog>
  )
}
