import React from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { createDraftMessage } from '../composer/draftRequest'
import { useAlertDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'
import SelectChat, { LIST_FLAGS } from './SelectChat'
import { errorText, selectedAccountId } from './contactList'
import type { ChatId } from '../backend/generated'

const log = getLogger('renderer/dialogs/WebxdcSaveToChatDialog')

export type SharedFile = { file_name: string; file_content: string }

/** Sends an app's or the log's text or file to a chat as a draft, or saves the file. */
export default function WebxdcSaveToChatDialog({ messageText, file, onClose }: { messageText: string | null; file: SharedFile | null } & DialogProps) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const fail = (what: string) => (error: unknown) => {
    log.error(what, error)
    void alert(tx('error_x', errorText(error)))
  }
  const onChatClick = async (chatId: ChatId) => {
    // the draft takes a file by path: the content goes to a temporary file, removed once used
    const path = file ? await runtime.writeTempFileFromBase64(file.file_name, file.file_content) : null
    createDraftMessage(selectedAccountId(), chatId, messageText ?? '', path && file ? { path, name: file.file_name, viewType: 'File', deleteTempFileWhenDone: true } : undefined)
    onClose()
  }
  const saveFile = async (shared: SharedFile) => {
    const path = await runtime.writeTempFileFromBase64(shared.file_name, shared.file_content)
    onClose()
    try {
      await runtime.downloadFile(path, shared.file_name)
    } finally {
      await runtime.removeTempFile(path)
    }
  }
  const footer = file && (
    <DialogFooter>
      <FooterActions>
        <FooterActionButton onClick={() => void saveFile(file).catch(fail('saving the file failed'))} dataTestid="save-to-chat-export">
          {tx('menu_export_attachment')}
        </FooterActionButton>
      </FooterActions>
    </DialogFooter>
  )
  return (
    <SelectChat
      headerTitle={file ? tx('send_file_to', file.file_name) : tx('send_message_to')}
      listFlags={LIST_FLAGS.forForwarding | LIST_FLAGS.noSpecials}
      onChatClick={id => void onChatClick(id).catch(fail('sending to the chat failed'))}
      footer={footer}
      onClose={onClose}
      dataTestid="webxdc-save-to-chat-dialog"
    />
  )
}
