import { BackendRemote } from '../backend-com'
import type { MessageData, Viewtype, AccountId, ChatId, MsgId } from '../backend/generated'
import { requestJump } from '../services'
import { notifyWebxdcMessageSent } from '../chat/webxdcSent'

export const NO_MESSAGE_DATA: MessageData = {
  text: null,
  html: null,
  viewtype: null,
  file: null,
  filename: null,
  location: null,
  overrideSenderName: null,
  quotedMessageId: null,
  quotedText: null,
}

/** Sends one message (fields not given are null) and shows it in its chat. */
export async function sendMessage(accountId: AccountId, chatId: ChatId, data: Partial<MessageData>): Promise<number> {
  const id = await BackendRemote.rpc.sendMsg(accountId, chatId, { ...NO_MESSAGE_DATA, ...data })
  notifyWebxdcMessageSent(accountId, chatId, data)
  jumpToSent(accountId, chatId, id)
  return id
}

/** The list moves to a message just sent, without highlighting or focusing it. */
export function jumpToSent(accountId: AccountId, chatId: ChatId, msgId: MsgId): void {
  requestJump({ accountId, chatId, jumpToMessageArgs: { msgId, highlight: false, focus: false } })
}

/** Sends each file as its own message, one after the other, so that they arrive in order. */
export async function sendFiles(accountId: AccountId, chatId: ChatId, files: { path: string; fileName: string | null; viewType: Viewtype }[]): Promise<void> {
  for (const f of files) await sendMessage(accountId, chatId, { file: f.path, filename: f.fileName, viewtype: f.viewType })
}
