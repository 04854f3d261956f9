import { getLogger } from '../../shared/logger'
import { PRODUCT_NAME } from '../../shared/util'
import type { AvNotification } from '../../runtime/types'
import type { RawClient, AccountId, ChatId, ContactId, MsgId } from '../backend/generated'

const log = getLogger('renderer/notifications')

export enum NotificationKind {
  Message = 0,
  Reaction = 1,
  WebxdcInfo = 2,
}

export type Queued = { chatId: ChatId; messageId: MsgId; kind: NotificationKind; eventText: string; contactId?: ContactId }

type Rpc = Pick<RawClient, 'isChatMuted' | 'getBasicChatInfo' | 'getMessage' | 'getMessageNotificationInfo' | 'getWebxdcInfo' | 'getWebxdcBlob' | 'getContact' | 'getFullChatById'>

export type NotificationDeps = {
  rpc: Rpc
  show: (n: AvNotification) => Promise<void> | void
  tx: (key: string, sub?: string | string[], options?: { quantity: number }) => string
  /** null while the settings store is not loaded */
  settings: () => { notifications: boolean; showNotificationContent: boolean; isMentionsEnabled: boolean } | null
  accountMuted: (accountId: AccountId) => boolean
  selectedAccountId: () => number | undefined
  openChatId: () => number | undefined
  windowHasFocus: () => boolean
}

const SELF = 1

/** The data URL of an app icon: its type comes from the file name, and only images count. */
export async function appIconDataUrl(iconName: string, base64: string): Promise<string | null> {
  // the type table is loaded with the first app notification, not with the first screen
  const { default: mime } = await import('mime/lite')
  const type = mime.getType(iconName)
  if (!type || !type.startsWith('image/')) return null
  return `data:${type};base64,${base64}`
}

/**
 * Turns incoming events into desktop notifications: queued per account, flushed when the
 * core says a fetch is done, merged into one when there are more than the limit.
 */
export class NotificationQueue {
  private queues = new Map<number, Queued[]>()
  /** one until the first flush: at start-up many old messages may arrive at once */
  limit = 1

  constructor(private readonly d: NotificationDeps) {}

  queue(accountId: AccountId, n: Queued): void {
    const settings = this.d.settings()
    if (settings && !settings.notifications) return log.debug('notification ignored: notifications are turned off for whole app')
    if (this.d.accountMuted(accountId)) return log.debug('notification ignored: notifications are turned off for account')
    if (accountId === this.d.selectedAccountId() && n.chatId === this.d.openChatId() && this.d.windowHasFocus()) {
      return log.debug('notification ignored: window has focus and chat of the notification is selected')
    }
    const list = this.queues.get(accountId) ?? []
    list.push(n)
    this.queues.set(accountId, list)
  }

  async flush(accountId: AccountId): Promise<void> {
    const list = this.queues.get(accountId) ?? []
    this.queues.set(accountId, [])
    const chats = [...new Set(list.map(n => n.chatId))]
    const muted = new Map(await Promise.all(chats.map(async c => [c, await this.d.rpc.isChatMuted(accountId, c).catch(() => false)] as const)))
    const kept: Queued[] = []
    for (const n of list) {
      if (!muted.get(n.chatId)) kept.push(n)
      else if (await this.isMentionInMutedGroup(accountId, n)) kept.push(n)
      else log.debug('ignoring notification on muted chat')
    }
    if (kept.length > this.limit) await this.showGrouped(accountId, kept)
    else for (const n of kept) await this.showSingle(accountId, n)
    this.limit = 3
  }

  private async isMentionInMutedGroup(accountId: AccountId, n: Queued): Promise<boolean> {
    if (!this.d.settings()?.isMentionsEnabled) return false
    let mention = false
    if (n.kind === NotificationKind.WebxdcInfo) {
      log.info('mention detected: webxdc-info notification')
      mention = true
    } else if (n.kind === NotificationKind.Reaction) {
      log.info('mention detected: reaction to own message')
      mention = true
    } else {
      const m = await this.d.rpc.getMessage(accountId, n.messageId).catch(() => null)
      if (m?.quote?.kind === 'WithMessage') {
        const quoted = await this.d.rpc.getMessage(accountId, m.quote.messageId).catch(() => null)
        if (quoted?.fromId === SELF) {
          log.info('mention detected: answer to own message')
          mention = true
        }
      }
    }
    if (!mention) return false
    const chat = await this.d.rpc.getBasicChatInfo(accountId, n.chatId).catch(() => null)
    return chat?.chatType === 'Group'
  }

  async showSingle(accountId: AccountId, n: Queued): Promise<void> {
    const base = { chatId: n.chatId, messageId: n.messageId, accountId, notificationType: n.kind }
    if (!this.d.settings()?.showNotificationContent) {
      await this.d.show({ ...base, title: PRODUCT_NAME, body: this.d.tx('notify_new_message'), icon: null })
      return
    }
    try {
      const info = await this.d.rpc.getMessageNotificationInfo(accountId, n.messageId)
      let icon: string | null = null
      let iconIsAvatar = false
      if (info.image && info.imageMimeType?.startsWith('image/')) icon = info.image
      else if (info.chatProfileImage) {
        icon = info.chatProfileImage
        iconIsAvatar = true
      }
      let prefix = info.summaryPrefix ?? ''
      let text = info.summaryText
      if (n.kind === NotificationKind.WebxdcInfo) {
        let m = await this.d.rpc.getMessage(accountId, n.messageId)
        if (m.systemMessageType === 'WebxdcInfoMessage' && m.parentId) m = await this.d.rpc.getMessage(accountId, m.parentId)
        const app = await this.d.rpc.getWebxdcInfo(accountId, m.id).catch(() => null)
        if (!app) throw new Error('no webxdcInfo in message with id ' + m.id)
        text = n.eventText
        prefix = app.name
        if (app.icon) {
          icon = await appIconDataUrl(app.icon, await this.d.rpc.getWebxdcBlob(accountId, m.id, app.icon))
          iconIsAvatar = false
        }
      } else if (n.kind === NotificationKind.Reaction && n.contactId !== undefined) {
        const contact = await this.d.rpc.getContact(accountId, n.contactId)
        text = this.d.tx('reaction_by_other', [contact.displayName, n.eventText, text])
        prefix = ''
      }
      await this.d.show({ ...base, title: info.chatName, body: prefix ? `${prefix}: ${text}` : text, icon, iconIsAvatar })
    } catch (error) {
      log.error('failed to create notification for message: ', n.messageId, error)
    }
  }

  async showGrouped(accountId: AccountId, list: Queued[]): Promise<void> {
    try {
      if (!this.d.settings()?.showNotificationContent) {
        await this.d.show({ title: PRODUCT_NAME, body: this.d.tx('new_messages'), icon: null, chatId: 0, messageId: 0, accountId, notificationType: 0 })
        return
      }
      const chats = new Set(list.map(n => n.chatId))
      if (chats.size === 1) {
        const info = await this.d.rpc.getMessageNotificationInfo(accountId, list[0].messageId)
        await this.d.show({
          title: info.chatName,
          body: this.d.tx('chat_n_new_messages', String(list.length), { quantity: list.length }),
          icon: info.chatProfileImage,
          iconIsAvatar: Boolean(info.chatProfileImage),
          chatId: list[0].chatId,
          messageId: 0,
          accountId,
          notificationType: 0,
        })
        return
      }
      await this.d.show({
        title: this.d.tx('new_messages'),
        body: this.d.tx('n_messages_in_m_chats', [String(list.length), String(chats.size)]),
        icon: null,
        chatId: 0,
        messageId: 0,
        accountId,
        notificationType: 0,
      })
    } catch (error) {
      log.error('failed to create grouped notification: ', list, error)
    }
  }
}
