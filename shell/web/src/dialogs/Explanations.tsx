// Dialogs that explain one thing and lead to its help section.
import React from 'react'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { useDialog } from '../components/DialogStack'
import QrCode from './qr/QrCode'
import { useTranslationFunction } from '../i18n'
import Dialog, { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { useServices } from '../services'

function Explanation({ text, anchor, onClose, dataTestid, extra }: { text: string; anchor: string; extra?: React.ReactNode } & DialogProps) {
  const tx = useTranslationFunction()
  return (
    <Dialog onClose={onClose} dataTestid={dataTestid}>
      <DialogBody>
        <DialogContent paddingTop>
          <p className="whitespace">{text}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="spaceBetween">
          <FooterActionButton onClick={() => runtime.openHelpWindow(anchor)} dataTestid="explanation-learn-more">
            {tx('learn_more')}
          </FooterActionButton>
          {extra}
          <FooterActionButton styling="primary" onClick={() => onClose()} dataTestid="explanation-ok">
            {tx('ok')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}

export function ProtectionEnabledDialog({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  return <Explanation text={tx('chat_protection_enabled_explanation')} anchor="e2ee" onClose={onClose} dataTestid="protection-enabled-dialog" />
}

export function InvalidUnencryptedMailDialog({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const accountId = useServices().selectedAccountId!
  const scan = async () => {
    const [qrCode, qrCodeSVG] = await BackendRemote.rpc.getChatSecurejoinQrCodeSvg(accountId, null)
    onClose()
    openDialog(QrCode, { qrCode, qrCodeSVG, scanContext: 'DEFAULT', selectScan: true })
  }
  return (
    <Explanation
      text={tx('invalid_unencrypted_explanation')}
      anchor="howtoe2ee"
      onClose={onClose}
      dataTestid="invalid-unencrypted-dialog"
      extra={
        <FooterActionButton onClick={() => void scan()} dataTestid="explanation-scan">
          {tx('qrscan_title')}
        </FooterActionButton>
      }
    />
  )
}
