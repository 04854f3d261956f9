// Opening the question before a scanned relay is added. The dialog's code loads when it is
// first opened: a scanned code can arrive on the first screen, which needs none of it before.
import { useCallback } from 'react'
import { useDialog } from '../../components/DialogStack'
import { lazyDialog } from '../../components/lazyDialog'
import type { AccountId } from '../../backend/generated'

const AddTransportDialog = lazyDialog(() => import('./AddTransportDialog').then(m => m.default))

/** Asks, then adds the relay of a scanned account or login code; resolves true when it was added. */
export function useAddTransportDialog() {
  const { openDialog } = useDialog()
  return useCallback(
    (accountId: AccountId, qrText: string, target: string, multiDevice: boolean, confirmLabel?: string) =>
      new Promise<boolean>(resolve => {
        openDialog(AddTransportDialog, { accountId, qrText, target, multiDevice, confirmLabel, onClose: (added?: unknown) => resolve(added === true) })
      }),
    [openDialog],
  )
}
