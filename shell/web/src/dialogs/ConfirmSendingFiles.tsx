import React, { useRef } from 'react'
import Dialog, { DialogBody, DialogContent, OkCancelFooterAction, type DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'
import { ShownName } from '../components/ShownName'

/** Asks before several dropped files go to a chat; every way out but send reports false. */
export default function ConfirmSendingFiles({
  sanitizedFileList,
  chatName,
  onClick,
  onClose,
}: { sanitizedFileList: string[]; chatName: string; onClick: (send: boolean) => void } & DialogProps) {
  const tx = useTranslationFunction()
  const decided = useRef(false)
  const decide = (send: boolean) => {
    if (decided.current) return
    decided.current = true
    onClick(send)
  }
  const count = sanitizedFileList.length
  const question =
    count > 1
      ? tx('ask_send_following_n_files_to', [String(count), chatName], { quantity: count })
      : tx('ask_send_following_n_files_to', chatName, { quantity: count })
  const close = (send: boolean) => {
    decide(send)
    onClose()
  }
  return (
    <Dialog onClose={() => close(false)} dataTestid="confirm-sending-files">
      <DialogBody>
        <DialogContent paddingTop>
          <p className="confirm-sending-files-text">{question}</p>
          <ul className="confirm-sending-files-list">
            {sanitizedFileList.map((name, i) => (
              <li key={i}> - <ShownName name={name} /></li>
            ))}
          </ul>
        </DialogContent>
      </DialogBody>
      <OkCancelFooterAction onCancel={() => close(false)} onOk={() => close(true)} confirmLabel={tx('menu_send')} />
    </Dialog>
  )
}
