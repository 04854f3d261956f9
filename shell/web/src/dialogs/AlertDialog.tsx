import React from 'react'
import Dialog, { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'

export type AlertProps = { message: string | React.ReactNode; okBtnLabel?: string; cb?: () => void }

export default function AlertDialog({ message, okBtnLabel, cb, onClose, dataTestid }: AlertProps & DialogProps) {
  const tx = useTranslationFunction()
  const close = () => {
    cb?.()
    onClose()
  }
  return (
    <Dialog onClose={close} width={350} dataTestid={dataTestid ?? 'alert-dialog'}>
      <DialogBody>
        <DialogContent paddingTop>
          <p className="whitespace">{message}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton styling="primary" onClick={close} dataTestid="alert-ok">
            {okBtnLabel ?? tx('ok')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
