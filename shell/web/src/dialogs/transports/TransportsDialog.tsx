// The account's relays: the default one chosen by a click, others edited or removed, new
// ones added from a scanned code.
import React, { useEffect, useState } from 'react'
import { getLogger } from '../../../shared/logger'
import { BackendRemote } from '../../backend-com'
import { DialogBody, DialogContent, DialogFooter, DialogWithHeader, FooterActions, type DialogProps } from '../../components/Dialog'
import { useDialog } from '../../components/DialogStack'
import Icon from '../../components/Icon'
import { useAlertDialog, useConfirmationDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { errorText } from '../contactList'
import { useAddTransportDialog } from './useAddTransportDialog'
import EditAccountAndPasswordDialog from './EditAccountAndPasswordDialog'
import { useQrScanner } from './scan'
import { transportTarget, type TransportRow } from './transportRules'
import { useTransportRows } from './data'
import type { AccountId } from '../../backend/generated'

const log = getLogger('renderer/dialogs/transports')

export default function TransportsDialog({ accountId, onClose }: { accountId: AccountId } & DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const alert = useAlertDialog()
  const confirm = useConfirmationDialog()
  const addTransport = useAddTransportDialog()
  const scan = useQrScanner()
  const { rows: read, failure, reload } = useTransportRows(accountId)
  useEffect(() => {
    if (!failure) return
    log.error('failed to load the relays', failure.failed)
    void alert(errorText(failure.failed))
  }, [failure])
  // the radio buttons follow a click before the core answers, until the next read
  const [chosen, setChosen] = useState<{ base: TransportRow[]; addr: string } | null>(null)
  const rows = read && chosen?.base === read ? read.map(r => ({ ...r, isDefault: r.addr === chosen.addr })) : read

  const makeDefault = async (row: TransportRow) => {
    if (row.isDefault || !read) return
    setChosen({ base: read, addr: row.addr })
    try {
      await BackendRemote.rpc.setConfig(accountId, 'configured_addr', row.addr)
    } catch (error) {
      log.error('failed to make the relay the default', error)
      await alert(errorText(error))
    }
    reload()
  }

  const remove = async (row: TransportRow) => {
    if (!(await confirm({ message: tx('confirm_remove_transport', row.addr), confirmLabel: tx('delete'), isConfirmDanger: true }))) return
    try {
      await BackendRemote.rpc.deleteTransport(accountId, row.addr)
    } catch (error) {
      log.error('failed to remove the relay', error)
      await alert(errorText(error))
    }
    reload()
  }

  const onScanned = async (text: string) => {
    let target: string | null = null
    try {
      target = transportTarget(await BackendRemote.rpc.checkQr(accountId, text))
    } catch (error) {
      log.warn('the scanned code is no relay', error)
    }
    if (target === null) {
      await alert(tx('invalid_transport_qr'))
      return
    }
    const multiDevice = (await BackendRemote.rpc.getConfig(accountId, 'bcc_self')) === '1'
    if (await addTransport(accountId, text, target, multiDevice)) reload()
  }

  return (
    <DialogWithHeader title={tx('transports')} onClose={onClose} width={500} dataTestid="transports-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          {rows && (
            <ul className="transport-list">
              {rows.map(row => (
                <li key={row.addr} className="transport-row" data-testid="transport-row">
                  <input
                    type="radio"
                    id={'transport-' + row.addr}
                    name="default-transport"
                    checked={row.isDefault}
                    onChange={() => void makeDefault(row)}
                  />
                  <label htmlFor={'transport-' + row.addr} className="transport-row-text">
                    <span>
                      <b>{row.domain}</b>
                      {row.isDefault && ` (${tx('def')})`}
                    </span>
                    <span className="transport-row-local">{row.localPart}</span>
                  </label>
                  <button
                    type="button"
                    className="av-icon-button"
                    aria-label={`${tx('edit_transport')} ${row.addr}`}
                    title={tx('edit_transport')}
                    onClick={() => openDialog(EditAccountAndPasswordDialog, { addr: row.addr })}
                  >
                    <Icon icon="lead-pencil" size={18} />
                  </button>
                  {!row.isDefault && (
                    <button type="button" className="av-icon-button" aria-label={`${tx('delete')} ${row.addr}`} title={tx('delete')} onClick={() => void remove(row)}>
                      <Icon icon="trash" size={18} coloring="remove" />
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <button
            type="button"
            className="av-icon-button transport-add"
            aria-label={tx('add_transport')}
            title={tx('add_transport')}
            onClick={() => scan(text => void onScanned(text))}
            data-testid="transport-add"
          >
            <Icon icon="plus" size={22} />
          </button>
        </FooterActions>
      </DialogFooter>
    </DialogWithHeader>
  )
}
