import React from 'react'
import { runtime } from '../../runtime/runtime'
import Dialog, { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'

export default function CopyContentAlertDialog({ message, content, cb, onClose }: { message: string; content: string; cb?: () => void } & DialogProps) {
  const tx = useTranslationFunction()
  const done = () => {
    cb?.()
    onClose()
  }
  return (
    <Dialog onClose={done} dataTestid="copy-content-dialog">
      <DialogBody>
        <DialogContent paddingTop>
          <p className="whitespace">{message}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton
            onClick={async () => {
              await runtime.writeClipboardText(content)
              onClose()
            }}
          >
            {tx('global_menu_edit_copy_desktop')}
          </FooterActionButton>
          <FooterActionButton styling="primary" onClick={done}>
            {tx('ok')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
