// The login settings of one relay. The core hands them out without passwords: the password
// field starts empty, and left empty the core keeps the stored one.
import React, { useEffect, useState } from 'react'
import { getLogger } from '../../../shared/logger'
import type { EnteredLoginParam } from '../../backend/generated'
import { BackendRemote } from '../../backend-com'
import Dialog, { DialogBody, DialogContent, DialogHeader, OkCancelFooterAction, type DialogProps } from '../../components/Dialog'
import { useDialog } from '../../components/DialogStack'
import ConfigureProgressDialog from '../ConfigureProgressDialog'
import LoginForm from '../../components/LoginForm'
import { useAlertDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { errorText } from '../contactList'
import { services } from '../../services'

const log = getLogger('renderer/dialogs/editTransport')

async function loadTransport(addr: string | undefined): Promise<{ transport: EnteredLoginParam; isBrisko: boolean }> {
  const accountId = services.selectedAccountId
  if (accountId === undefined) throw new Error('can not load settings when no account is selected')
  const [transports, config] = await Promise.all([
    BackendRemote.rpc.listTransports(accountId),
    BackendRemote.rpc.batchGetConfig(accountId, ['configured_addr', 'is_brisko']),
  ])
  if (transports.length === 0) throw new Error('no transport found')
  const wanted = addr ?? config.configured_addr
  const transport = transports.find(t => t.addr === wanted)
  if (!transport) throw new Error('configured transport not found in transport list')
  return { transport, isBrisko: config.is_brisko === '1' }
}

export default function EditAccountAndPasswordDialog({ addr, onClose }: { addr?: string } & DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const alert = useAlertDialog()
  const [loaded, setLoaded] = useState<{ transport: EnteredLoginParam; isBrisko: boolean } | null>(null)
  const [credentials, setCredentials] = useState<EnteredLoginParam | null>(null)

  useEffect(() => {
    let open = true
    loadTransport(addr).then(
      result => {
        if (!open) return
        setLoaded(result)
        setCredentials(result.transport)
      },
      async error => {
        log.error('failed to load the relay', error)
        onClose()
        await alert(errorText(error))
      },
    )
    return () => {
      open = false
    }
  }, [])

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
