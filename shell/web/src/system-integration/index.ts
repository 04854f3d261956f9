import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { throttle } from '../../shared/util'
import { BackendRemote } from '../backend-com'
import { AccountNotificationStoreInstance, onSyncAllAccountsApplied, SettingsStoreInstance } from '../stores'
import { countBadge } from './badge'
import type { NotificationKind, NotificationQueue } from './notifications'
import type { AccountId, ChatId, ContactId, MsgId } from '../backend/generated'
import { provide, services } from '../services'

const log = getLogger('renderer/system-integration')

type W = { static_translate: (k: string, s?: string | string[], o?: { quantity: number }) => string }
const w = window as unknown as W

/** The window has the focus: notifications for the open chat are then left out. */
export const shouldShowOSNotificationForCurrentChat = () => !document.hasFocus()

export function clearNotificationsForChat(accountId: AccountId, chatId: ChatId): void {
  log.debug('clearNotificationsForChat', accountId, chatId)
  runtime.clearNotifications(accountId, chatId)
}

export function clearAllNotifications(): void {
  runtime.clearAllNotifications()
}

export function initNotifications(): void {
  // the queue's code loads with the first event it takes, not with the first screen; the
  // events wait for it in their order
  let loading: Promise<{ queue: NotificationQueue; kind: typeof NotificationKind }> | null = null
  const withQueue = (use: (queue: NotificationQueue, kind: typeof NotificationKind) => unknown) => {
    loading ??= import('./notifications').then(m => ({
      kind: m.NotificationKind,
      queue: new m.NotificationQueue({
        rpc: BackendRemote.rpc,
        show: n => runtime.showNotification(n),
        tx: (k, s, o) => w.static_translate(k, s, o),
        settings: () => SettingsStoreInstance.state?.desktopSettings ?? null,
        accountMuted: id => AccountNotificationStoreInstance.isAccountMuted(id),
        selectedAccountId: () => services.selectedAccountId,
        openChatId: () => services.selectedChatId,
        windowHasFocus: () => document.hasFocus(),
      }),
    }))
    loading.then(({ queue, kind }) => use(queue, kind)).catch(error => log.error('a notification failed', error))
  }
  BackendRemote.on('IncomingMsg', (a, e) => {
    const { chatId, msgId } = e as { chatId: ChatId; msgId: MsgId }
    withQueue((queue, kind) => queue.queue(a, { chatId, messageId: msgId, kind: kind.Message, eventText: '' }))
  })
  BackendRemote.on('IncomingWebxdcNotify', (a, e) => {
    const { chatId, msgId, text } = e as unknown as { chatId: ChatId; msgId: MsgId; text: string }
    withQueue((queue, kind) => queue.queue(a, { chatId, messageId: msgId, kind: kind.WebxdcInfo, eventText: text }))
  })
  BackendRemote.on('IncomingReaction', (a, e) => {
    const { chatId, msgId, contactId, reaction } = e as unknown as { chatId: ChatId; msgId: MsgId; contactId: ContactId; reaction: string }
    withQueue((queue, kind) => queue.queue(a, { chatId, messageId: msgId, kind: kind.Reaction, eventText: reaction, contactId }))
  })
  BackendRemote.on('IncomingMsgBunch', a => withQueue(queue => queue.flush(a)))
}

export const throttledUpdateBadgeCounter = throttle(() => {
  void (async () => {
    const ids = await BackendRemote.rpc.getAllAccountIds()
    const settings = await runtime.getDesktopSettings()
    const count = await countBadge(
      ids,
      async id => (await BackendRemote.rpc.getFreshMsgs(id)).length,
      id => AccountNotificationStoreInstance.isAccountMuted(id),
      settings.syncAllAccounts,
      services.selectedAccountId,
    )
    runtime.setBadgeCounter(count)
  })().catch(error => log.warn('badge count failed', error))
}, 500)

// the page's own counts (the account buttons) recount with the window badge
const recounts = new Set<() => void>()
export function onBadgeRecount(listener: () => void): () => void {
  recounts.add(listener)
  return () => recounts.delete(listener)
}

/** The core events after which the unread counts may have changed. */
export const BADGE_EVENTS = ['IncomingMsg', 'ChatlistChanged', 'MsgsNoticed', 'ChatModified'] as const

export function initBadgeCounter(): void {
  for (const kind of BADGE_EVENTS) BackendRemote.on(kind, () => throttledUpdateBadgeCounter())
  // a part that has just changed what is unread (the message list marking messages seen)
  // does not wait for the core's events, which need not follow
  provide('updateBadge', () => {
    throttledUpdateBadgeCounter()
    recounts.forEach(recount => recount())
  })
  // with background sync off the badge counts the selected account alone
  onSyncAllAccountsApplied(() => throttledUpdateBadgeCounter())
  throttledUpdateBadgeCounter()
}
