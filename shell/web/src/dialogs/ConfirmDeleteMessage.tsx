import React, { useContext } from 'react'
import { BackendRemote } from '../backend-com'
import type { FullChat, Message, AccountId } from '../backend/generated'
import { ScreenContext } from '../contexts'
import { useTranslationFunction } from '../i18n'
import { canDeleteForEveryone } from './deleteRules'
import Dialog, { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'

export default function ConfirmDeleteMessage({ accountId, msg, chat, onClose }: { accountId: AccountId; msg: Message; chat: FullChat } & DialogProps) {
  const tx = useTranslationFunction()
  const { userFeedback } = useContext(ScreenContext)
  const run = (del: Promise<unknown>) => {
    onClose()
    del.catch((e: unknown) => userFeedback({ type: 'error', text: e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e) }))
  }
  return (
    <Dialog onClose={onClose} dataTestid="confirm-delete-message-dialog">
      <DialogBody>
        <DialogContent paddingTop>
          <p className="whitespace">{tx('ask_delete_message')}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={() => onClose()}>{tx('cancel')}</FooterActionButton>
          <FooterActionButton styling="danger" onClick={() => run(BackendRemote.rpc.deleteMessages(accountId, [msg.id]))} dataTestid="delete-for-me">
            {tx(chat.isSelfTalk ? 'delete' : 'delete_for_me')}
          </FooterActionButton>
          {canDeleteForEveryone(msg, chat) && (
            <FooterActionButton styling="danger" onClick={() => run(BackendRemote.rpc.deleteMessagesForAll(accountId, [msg.id]))} dataTestid="delete-for-everyone">
              {tx('delete_for_everyone')}
            </FooterActionButton>
          )}
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
