import React from 'react'
import { useTranslationFunction } from '../i18n'
import { DialogBody, DialogContent, DialogWithHeader, type DialogProps } from '../components/Dialog'
import { selectedAccountId } from './contactList'
import type { ChatId } from '../backend/generated'
import { useEncryptionInfo } from './data'

/** The core's encryption report of a contact, or else of a chat. */
export default function EncryptionInfo({ chatId, dmChatContact, onClose }: { chatId?: ChatId; dmChatContact?: number | null } & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = selectedAccountId()
  const text = useEncryptionInfo(accountId, chatId, dmChatContact)
  return (
    <DialogWithHeader title={tx('encryption_info_title_desktop')} onClose={onClose} dataTestid="encryption-info-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          <p className="whitespace encryption-info-text" data-testid="encryption-info-text">
            {text ?? 'Fetching...'}
          </p>
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}
