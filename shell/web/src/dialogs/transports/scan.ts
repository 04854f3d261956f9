import { useCallback } from 'react'
import { useDialog } from '../../components/DialogStack'
import BasicQrScanner from '../qr/BasicQrScanner'

/** Opens the plain scanner; the read text goes to `onSuccess`, what it means is the caller's business. */
export function useQrScanner() {
  const { openDialog } = useDialog()
  return useCallback((onSuccess: (text: string) => void) => void openDialog(BasicQrScanner, { onSuccess }), [openDialog])
}
