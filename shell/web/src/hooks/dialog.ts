import { useCallback } from 'react'
import { useDialog } from '../components/DialogStack'
import AlertDialog from '../dialogs/AlertDialog'
import ConfirmationDialog, { type ConfirmationProps } from '../dialogs/ConfirmationDialog'

export { useDialog }

export function useAlertDialog() {
  const { openDialog } = useDialog()
  return useCallback(
    (message: string, dataTestid?: string) =>
      new Promise<void>(resolve => {
        openDialog(AlertDialog, { message, cb: resolve, dataTestid })
      }),
    [openDialog],
  )
}

export function useConfirmationDialog() {
  const { openDialog } = useDialog()
  return useCallback(
    (options: Omit<ConfirmationProps, 'cb'> & { dataTestid?: string }) =>
      new Promise<boolean>(resolve => {
        openDialog(ConfirmationDialog, { ...options, cb: resolve })
      }),
    [openDialog],
  )
}
