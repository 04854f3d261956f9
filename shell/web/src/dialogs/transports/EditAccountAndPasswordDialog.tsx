// The login settings of one relay. The core hands them out without passwords: the password
// field starts empty, and left empty the core keeps the stored one.
import React, { useEffect, useState } from 'react'
import { getLogger } from '../../../shared/logger'
import type { EnteredLoginParam } from '../../backend/generated'
import Dialog, { DialogBody, DialogContent, DialogHeader, OkCancelFooterAction, type DialogProps } from '../../components/Dialog'
import { useDialog } from '../../components/DialogStack'
import ConfigureProgressDialog from '../ConfigureProgressDialog'
import LoginForm from '../../components/LoginForm'
import { useAlertDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { errorText } from '../contactList'
import { useTransportToEdit } from './data'

const log = getLogger('renderer/dialogs/editTransport')

export default function EditAccountAndPasswordDialog({ addr, onClose }: { addr?: string } & DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const alert = useAlertDialog()
  const answer = useTransportToEdit(addr)
  const loaded = answer && 'loaded' in answer ? answer.loaded : null
  // what the user changed in the form, over the settings as read
  const [edited, setCredentials] = useState<EnteredLoginParam | null>(null)
  const credentials = edited ?? loaded?.transport ?? null

  useEffect(() => {
    if (!answer || !('failed' in answer)) return
    log.error('failed to load the relay', answer.failed)
    onClose()
    void alert(errorText(answer.failed))
  }, [answer])

  const ok = () => {
    if (!loaded || !credentials) return
    if (credentials.addr !== loaded.transport.addr) {
      log.error('changing email addres of transport is not allowed')
      return
    }
    openDialog(ConfigureProgressDialog, {
      credentials,
      onSuccess: () => onClose(),
      onFail: (error: string) => void alert(error),
    })
  }

  const title = loaded === null ? undefined : tx(loaded.isBrisko ? 'edit_transport' : 'manual_account_setup_option')
  return (
    <Dialog onClose={onClose} canOutsideClickClose={false} width={400} dataTestid="edit-transport-dialog">
      <DialogHeader title={title} />
      <DialogBody>
        <DialogContent>{credentials && <LoginForm credentials={credentials} setCredentials={setCredentials} isEditing />}</DialogContent>
      </DialogBody>
      <OkCancelFooterAction onCancel={() => onClose()} onOk={ok} disableOK={credentials === null} confirmLabel={tx('login_title')} />
    </Dialog>
  )
}
