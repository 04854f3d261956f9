// Dialogs whose screens come later: each one records the properties it was opened with
// (tests read them from window.__stubDialogs) and offers only a close button.
import React, { useEffect } from 'react'
import Dialog, { DialogBody, DialogContent, DialogHeader, OkCancelFooterAction, type DialogProps } from '../Dialog'

type Recorded = { name: string; props: Record<string, unknown> }
const w = window as unknown as { __stubDialogs?: Recorded[] }

function stub(name: string) {
  function StubDialog(props: DialogProps & Record<string, unknown>) {
    useEffect(() => {
      const plain = Object.fromEntries(Object.entries(props).filter(([, v]) => typeof v !== 'function'))
      ;(w.__stubDialogs ??= []).push({ name, props: plain })
    }, [props])
    return (
      <Dialog onClose={props.onClose} dataTestid={'stub-' + name}>
        <DialogHeader title={name} onClose={props.onClose} />
        <DialogBody>
          <DialogContent paddingTop>
            <p>{name}</p>
          </DialogContent>
        </DialogBody>
        <OkCancelFooterAction onCancel={() => props.onClose()} onOk={() => props.onClose(true)} />
      </Dialog>
    )
  }
  StubDialog.displayName = name
  return StubDialog
}

export const MailtoDialog = stub('MailtoDialog')
export const WebxdcSaveToChatDialog = stub('WebxdcSaveToChatDialog')

export { default as AboutDialog } from '../../dialogs/About'
export { default as ConnectivityDialog } from '../../dialogs/ConnectivityDialog'
export { InvalidUnencryptedMailDialog, ProtectionEnabledDialog } from '../../dialogs/Explanations'
export { default as KeybindingCheatSheet } from '../../dialogs/KeybindingCheatSheet'
export { default as ConfirmDeleteMessageDialog } from '../../dialogs/ConfirmDeleteMessage'
export { default as ReactionsDialog } from '../../dialogs/ReactionsDialog'
export { default as MessageDetail } from '../../dialogs/MessageDetail'
export { default as ForwardMessage } from '../../dialogs/ForwardMessage'
export { default as ViewProfile } from '../../dialogs/ViewProfile'
export { default as EditProfileDialog } from '../../dialogs/EditProfileDialog'
export { default as UnblockContacts } from '../../dialogs/UnblockContacts'
export { default as FullscreenAvatar } from '../../dialogs/FullscreenAvatar'
export { default as SettingsDialog } from '../../settings/Settings'
