import type { TranslateFunction } from '../../shared/localize'
import type { FullChat } from '../backend/generated'

const LAST_SPECIAL_CHAT_ID = 9

/** The line under the chat name in the header; empty when there is nothing to say. */
export function chatSubtitle(chat: FullChat, tx: TranslateFunction): string {
  if (chat.id <= LAST_SPECIAL_CHAT_ID) return 'ErrTitle'
  switch (chat.chatType) {
    case 'Group': {
      const count = chat.contactIds.length
      return count > 1 || chat.selfInGroup ? tx('n_members', String(count), { quantity: count }) : '…'
    }
    case 'Mailinglist':
      return chat.mailingListAddress ? `${tx('mailing_list')} – ${chat.mailingListAddress}` : tx('mailing_list')
    case 'InBroadcast':
      return tx('channel')
    case 'OutBroadcast':
      return tx('n_recipients', String(chat.contactIds.length), { quantity: chat.contactIds.length })
  }
  if (chat.chatType === 'Single' && (chat.contacts[0] as { isBot?: boolean } | undefined)?.isBot) return tx('bot')
  if (chat.contacts.length > 0) {
    if (chat.isSelfTalk) return tx('chat_self_talk_subtitle')
    if (chat.isDeviceChat) return tx('device_talk_subtitle')
    if (chat.isEncrypted) return ''
    return chat.contacts[0].address
  }
  return 'ErrTitle'
}

/** The label of the invisible button over the chat heading. */
export function chatHeadingLabel(chatType: string): { label: string; unknown: boolean } {
  switch (chatType) {
    case 'Group':
      return { label: 'menu_edit_group', unknown: false }
    case 'OutBroadcast':
      return { label: 'edit_channel', unknown: false }
    case 'Single':
    case 'InBroadcast':
    case 'Mailinglist':
      return { label: 'menu_view_profile', unknown: false }
    default:
      return { label: 'menu_view_profile', unknown: true }
  }
}
