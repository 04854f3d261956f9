import React from 'react'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'

export type ConfirmationProps = {
  message: string
  header?: string
  confirmLabel?: string
  cancelLabel?: string
  isConfirmDanger?: boolean
  noMargin?: boolean
  cb: (yes: boolean) => void
}

export default function ConfirmationDialog({
  message,
  header,
  confirmLabel,
  cancelLabel,
  isConfirmDanger,
  cb,
  onClose,
  dataTestid = 'confirm-dialog',
}: ConfirmationProps & DialogProps) {
  const tx = useTranslationFunction()
  let answered = false
  const answer = (yes: boolean) => {
    if (!answered) {
      answered = true
      cb(yes)
    }
    onClose()
  }
  return (
    <Dialog onClose={() => answer(false)} dataTestid={dataTestid}>
      {header && <DialogHeader title={header} />}
      <DialogBody>
        <DialogContent paddingTop={!header}>
          <p className="whitespace">{message}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={() => answer(false)} dataTestid="confirm-cancel">
            {cancelLabel ?? tx('cancel')}
          </FooterActionButton>
          <FooterActionButton styling={isConfirmDanger ? 'danger' : 'primary'} onClick={() => answer(true)} dataTestid="confirm-ok">
            {confirmLabel ?? tx('yes')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
