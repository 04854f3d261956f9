// Joining a chat or group by an invitation: a module of its own, as the welcome screen joins
// the one its account is made for and the rest of the QR handling waits for a scan.
import { useCallback } from 'react'
import { BackendRemote } from '../backend-com'
import { useTranslationFunction } from '../i18n'
import type { ScannedQr } from '../qr'
import { useConfirmationDialog } from './dialog'
import type { AccountId } from '../backend/generated'

export function useSecureJoin() {
  const tx = useTranslationFunction()
  const confirm = useConfirmationDialog()
  return useCallback(
    async (accountId: AccountId, scanned: ScannedQr, skip = false): Promise<number | null> => {
      const { qr } = scanned
      if (!skip) {
        let message = ''
        if (qr.kind === 'askVerifyContact' && qr.contact_id !== null) {
          const contact = await BackendRemote.rpc.getContact(accountId, qr.contact_id)
          message = tx('ask_start_chat_with', contact.displayName)
        } else if (qr.kind === 'askVerifyGroup') message = tx('qrscan_ask_join_group', qr.grpname)
        else if (qr.kind === 'askJoinBroadcast') message = tx('qrscan_ask_join_channel', qr.name)
        if (!(await confirm({ message, confirmLabel: tx('ok') }))) return null
      }
      return BackendRemote.rpc.secureJoin(accountId, scanned.scannedText)
    },
    [tx, confirm],
  )
}
