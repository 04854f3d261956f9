import React from 'react'
import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { useTranslationFunction } from '../../i18n'
import Dialog, { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'

const log = getLogger('renderer/dialogs/qr/QrCodeCopyConfirmationDialog')

type Props = { message: string; content: string; copyCb?: () => void; cancelCb?: () => void }

/** Asks before an invitation link goes to the clipboard, showing what will be copied. */
export default function QrCodeCopyConfirmationDialog({ message, content, copyCb, cancelCb, onClose }: Props & DialogProps) {
  const tx = useTranslationFunction()
  const copy = async () => {
    try {
      await runtime.writeClipboardText(content)
    } catch (error) {
      log.error('could not copy the link', error)
      return
    }
    copyCb?.()
    onClose()
  }
  return (
    <Dialog onClose={onClose} dataTestid="qr-copy-confirmation">
      <DialogBody>
        <DialogContent paddingTop>
          <p className="whitespace">{message}</p>
          <p className="qr-copy-preview" data-testid="qr-copy-preview">
            {content}
          </p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton
            onClick={() => {
              cancelCb?.()
              onClose()
            }}
            dataTestid="qr-copy-cancel"
          >
            {tx('cancel')}
          </FooterActionButton>
          <FooterActionButton styling="primary" onClick={() => void copy()} dataTestid="qr-copy-confirm">
            {tx('global_menu_edit_copy_desktop')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
