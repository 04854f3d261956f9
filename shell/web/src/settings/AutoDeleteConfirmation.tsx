import React, { useState } from 'react'
import Dialog, { DialogBody, DialogContent, DialogHeader, OkCancelFooterAction, type DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'

/** Asks before messages get deleted automatically; OK only once the box is ticked. */
export default function AutoDeleteConfirmation({
  title,
  message,
  onConfirm,
  onClose,
}: { title: string; message: string; onConfirm: () => void } & DialogProps) {
  const tx = useTranslationFunction()
  const [ticked, setTicked] = useState(false)
  return (
    <Dialog onClose={onClose} dataTestid="autodelete-confirmation">
      <DialogHeader title={title} />
      <DialogBody>
        <DialogContent>
          <p className="whitespace">{message}</p>
          <label className="settings-checkbox">
            <input type="checkbox" checked={ticked} onChange={e => setTicked(e.target.checked)} data-testid="autodelete-confirm-box" />
            {tx('autodel_confirm')}
          </label>
        </DialogContent>
      </DialogBody>
      <OkCancelFooterAction
        onCancel={() => onClose()}
        onOk={() => {
          onConfirm()
          onClose()
        }}
        disableOK={!ticked}
        confirmLabel={tx('ok')}
      />
    </Dialog>
  )
}
