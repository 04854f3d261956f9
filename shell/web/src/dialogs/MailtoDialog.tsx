import React from 'react'
import type { DialogProps } from '../components/Dialog'
import { createDraftMessage } from '../composer/draftRequest'
import { useTranslationFunction } from '../i18n'
import SelectChat, { LIST_FLAGS } from './SelectChat'
import { selectedAccountId } from './contactList'
import type { ChatId } from '../backend/generated'

/** Chooses the chat whose draft takes the text of a mailto link without recipient. */
export default function MailtoDialog({ messageText, onClose }: { messageText: string } & DialogProps) {
  const tx = useTranslationFunction()
  const onChatClick = (chatId: ChatId) => {
    createDraftMessage(selectedAccountId(), chatId, messageText)
    onClose()
  }
  return (
    <SelectChat
      headerTitle={tx('mailto_dialog_header_select_chat')}
      listFlags={LIST_FLAGS.forForwarding | LIST_FLAGS.noSpecials}
      onChatClick={onChatClick}
      onClose={onClose}
      dataTestid="mailto-dialog"
    />
  )
}
