import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import type { TranslateFunction } from '../../shared/localize'
import { BackendRemote } from '../backend-com'
import type { FullChat, Message, WebxdcMessageInfo, AccountId, MsgId } from '../backend/generated'
import type { OpenDialog } from '../components/DialogStack'
import AlertDialog from '../dialogs/AlertDialog'
import ConfirmationDialog from '../dialogs/ConfirmationDialog'
import { ConfirmDeleteMessageDialog, ForwardMessage, MessageDetail } from '../dialogs'
import { fullDateTime } from '../contacts/relativeTime'
import { internalOpenWebxdc } from '../system-integration'
import { isRunnableFile } from './attachmentRules'
import { withoutBidiControls } from './bidi'
import { C_SELF } from './status'
import { services } from '../services'

const log = getLogger('renderer/message/messageFunctions')

type FileMessage = Pick<Message, 'file' | 'fileName' | 'fileMime' | 'fromId'>

export async function onDownload(message: Pick<Message, 'file' | 'fileName'>): Promise<void> {
  if (!message.file) throw new Error('message has no file to download')
  if (!message.fileName) throw new Error('message has no file name to download')
  // the save dialog and the file manager show the name as it was shown in the message
  await runtime.downloadFile(message.file, withoutBidiControls(message.fileName))
}

export function confirmDialog(openDialog: OpenDialog, message: string, confirmLabel: string, isConfirmDanger = false): Promise<boolean> {
  return new Promise(resolve => openDialog(ConfirmationDialog, { message, confirmLabel, isConfirmDanger, cb: resolve }))
}

export type OpenDecision = 'open' | 'ask' | 'refuse'

/**
 * Whether a file of a message may go to the system's default program. Received files can
 * come from anyone, also from a contact request: launchers and programs never open, other
 * files open after the user has seen their name and type. Own files open at once.
 */
export function openDecision(message: FileMessage): OpenDecision {
  if (isRunnableFile(message.fileName, message.fileMime)) return 'refuse'
  return message.fromId === C_SELF ? 'open' : 'ask'
}

export async function openAttachmentInShell(message: FileMessage, openDialog: OpenDialog, tx: TranslateFunction): Promise<void> {
  if (!message.file || !message.fileName) throw new Error('message has no file to open')
  const decision = openDecision(message)
  // a direction control in the name would reorder the name and the rest of the question
  const name = withoutBidiControls(message.fileName)
  if (decision === 'refuse') {
    openDialog(AlertDialog, { message: tx('attachment_refused_runnable', name), dataTestid: 'attachment-refused' })
    return
  }
  if (decision === 'ask') {
    const yes = await confirmDialog(openDialog, tx('ask_open_attachment', [name, withoutBidiControls(message.fileMime || '?')]), tx('open'))
    if (!yes) return
  }
  const copy = await runtime.copyFileToInternalTmpDir(message.fileName, message.file)
  const refusal = await runtime.openPath(copy)
  if (!refusal) return
  log.error("file couldn't be opened, try saving it in a different place and try to open it from there", refusal)
  // the desktop judges the bytes too: a program behind a harmless name is refused there
  const runnable = /: a (program|launcher)$/.test(refusal)
  openDialog(AlertDialog, { message: runnable ? tx('attachment_refused_runnable', name) : refusal, dataTestid: 'attachment-refused' })
}

export const openForwardDialog = (openDialog: OpenDialog, message: Message) => openDialog(ForwardMessage, { messageId: message.id })
/** Asks before forwarding into `chat`; on yes the message goes there. */
export async function confirmForwardMessage(
  openDialog: OpenDialog,
  accountId: AccountId,
  message: Pick<Message, 'id'>,
  chat: { id: number; name: string },
  tx: TranslateFunction,
): Promise<boolean> {
  const yes = await confirmDialog(openDialog, tx('ask_forward', chat.name), tx('forward'))
  if (yes) await BackendRemote.rpc.forwardMessages(accountId, [message.id], chat.id)
  return yes
}
export const confirmDeleteMessage = (openDialog: OpenDialog, accountId: AccountId, message: Message, chat: FullChat) =>
  openDialog(ConfirmDeleteMessageDialog, { accountId, msg: message, chat })
export const openMessageInfo = (openDialog: OpenDialog, message: Message) => openDialog(MessageDetail, { id: message.id })

export function setQuoteInDraft(message: Message | MsgId): void {
  if (!services.setQuoteInDraft) throw new Error('no composer to quote into')
  services.setQuoteInDraft(message)
}

export function enterEditMessageMode(message: Message): void {
  if (!services.enterEditMessageMode) throw new Error('no composer to edit in')
  services.enterEditMessageMode(message)
}

export const downloadFullMessage = (accountId: AccountId, id: number) => BackendRemote.rpc.downloadFullMessage(accountId, id)

/** Shows the HTML part of a mail in a window of its own; a message without one opens nothing. */
export async function openMessageHTML(accountId: AccountId, id: number): Promise<void> {
  const content = await BackendRemote.rpc.getMessageHtml(accountId, id)
  if (!content) {
    log.error('openMessageHTML: message has no html content', id)
    return
  }
  const message = await BackendRemote.rpc.getMessage(accountId, id)
  const chat = await BackendRemote.rpc.getBasicChatInfo(accountId, message.chatId)
  runtime.openMessageHTML(
    accountId,
    id,
    chat.isContactRequest,
    message.subject,
    message.sender.displayName,
    fullDateTime(message.receivedTimestamp * 1000),
    content,
  )
}

export const openWebxdc = (accountId: AccountId, message: Message, webxdcInfo?: WebxdcMessageInfo) => internalOpenWebxdc(accountId, message, webxdcInfo)
