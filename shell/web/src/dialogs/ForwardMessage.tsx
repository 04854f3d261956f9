import React from 'react'
import { BackendRemote } from '../backend-com'
import { requestJump } from '../chat/ChatContext'
import { useDialog } from '../components/DialogStack'
import type { DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'
import { confirmForwardMessage } from '../message/messageFunctions'
import SelectChat, { LIST_FLAGS } from './SelectChat'
import type { ChatId, MsgId } from '../backend/generated'
import { useServices } from '../services'

/** Chooses where a message goes; the saved-messages chat takes it without a question. */
export default function ForwardMessage({ messageId, onClose }: { messageId: MsgId } & DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const svc = useServices()
  const onChatClick = async (chatId: ChatId) => {
    const accountId = svc.selectedAccountId!
    const [chat, message] = await Promise.all([BackendRemote.rpc.getBasicChatInfo(accountId, chatId), BackendRemote.rpc.getMessage(accountId, messageId)])
    onClose()
    if (chat.isSelfTalk) {
      await BackendRemote.rpc.forwardMessages(accountId, [messageId], chatId)
      return
    }
    // the target is shown first, so that the question is asked where the message would go
    svc.openChat?.(accountId, chatId)
    const yes = await confirmForwardMessage(openDialog, accountId, message, chat, tx)
    if (yes) {
      const items = await BackendRemote.rpc.getMessageListItems(accountId, chatId, false, true)
      const last = items.filter(i => i.kind === 'message').at(-1)
      if (last?.kind === 'message') requestJump({ accountId, chatId, jumpToMessageArgs: { msgId: last.msg_id, highlight: false, focus: false } })
    } else {
      svc.openChat?.(accountId, message.chatId)
    }
  }
  return <SelectChat headerTitle={tx('forward_to')} listFlags={LIST_FLAGS.forForwarding | LIST_FLAGS.noSpecials} onChatClick={id => void onChatClick(id)} onClose={onClose} dataTestid="forward-message-dialog" />
}
