import { runtime } from '../runtime/runtime'
import type { AvOpenWebxdcParameters } from '../runtime/types'
import { BackendRemote } from './backend-com'
import type { Message, WebxdcMessageInfo, AccountId, MsgId } from './backend/generated'

/** Forwards webxdc-related core events of every account to the app windows. */
export function initWebxdc(): void {
  BackendRemote.on('WebxdcStatusUpdate', (a, e) => runtime.notifyWebxdcStatusUpdate(a, (e as { msgId: MsgId }).msgId))
  BackendRemote.on('WebxdcRealtimeData', (a, e) => {
    const { msgId, data } = e as { msgId: MsgId; data: number[] }
    runtime.notifyWebxdcRealtimeData(a, msgId, data)
  })
  BackendRemote.on('MsgsChanged', (a, e) => runtime.notifyWebxdcMessageChanged(a, (e as { msgId: MsgId }).msgId))
  BackendRemote.on('WebxdcInstanceDeleted', (a, e) => runtime.notifyWebxdcInstanceDeleted(a, (e as { msgId: MsgId }).msgId))
}

type AppMessage = Pick<Message, 'id' | 'chatId' | 'systemMessageType' | 'parentId' | 'webxdcHref'>

/**
 * Opens the app window of an app message, or of the app a webxdc info message belongs to; the
 * info message's page is opened then, so that a click on "Bob added an item" shows that item.
 */
export async function internalOpenWebxdc(accountId: AccountId, message: AppMessage, webxdcInfo?: WebxdcMessageInfo): Promise<void> {
  let href = ''
  let app = message
  if (message.systemMessageType === 'WebxdcInfoMessage' && message.parentId) {
    href = message.webxdcHref ?? ''
    app = await BackendRemote.rpc.getMessage(accountId, message.parentId)
  }
  const info = webxdcInfo ?? (await BackendRemote.rpc.getWebxdcInfo(accountId, app.id))
  if (!info) throw new Error('no webxdc info for message ' + JSON.stringify(app))
  const [chat, account] = await Promise.all([BackendRemote.rpc.getBasicChatInfo(accountId, app.chatId), BackendRemote.rpc.getAccountInfo(accountId)])
  const displayName = account.kind === 'Configured' ? account.displayName || account.addr || undefined : undefined
  const params: AvOpenWebxdcParameters & { displayName?: string; chatName: string; webxdcInfo: WebxdcMessageInfo } = {
    accountId,
    displayName,
    chatName: chat.name,
    webxdcInfo: info,
    href,
  }
  runtime.openWebxdc(app.id, params)
}
