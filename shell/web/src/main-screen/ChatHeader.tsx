import React, { useRef } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { FullChat, AccountId } from '../backend/generated'
import { Avatar } from '../components/shared'
import Icon from '../components/Icon'
import { useContextMenuOpener, type MenuItems } from '../components/ContextMenu'
import { useTranslationFunction, useTranslationWritingDirection } from '../i18n'
import { chatHeadingLabel, chatSubtitle } from './chatSubtitle'
import { MUTE_CHOICES, setMute, useChatDialog } from './chatActions'
import { useDialog } from '../components/DialogStack'
import DisappearingMessages from '../dialogs/DisappearingMessages'
import { useChatProfileDialogs } from '../dialogs/openers'
import { ShownName } from '../components/ShownName'
import RecentApps from './RecentApps'

const log = getLogger('renderer/main-screen/header')

type Props = {
  accountId: AccountId
  chat: FullChat
  onSearchInChat: () => void
  onChatClosed: () => void
  onOpenGallery: () => void
}

export function chatMenuItems(
  chat: FullChat,
  tx: (k: string) => string,
  act: { searchInChat: () => void; mute: (d: Parameters<typeof setMute>[2]) => void; archive: (archived: boolean) => void; block: () => void; del: () => void; clear: () => void; leave: () => void; ephemeral: () => void },
): MenuItems {
  const incomingOrList = chat.chatType === 'InBroadcast' || chat.chatType === 'Mailinglist'
  return [
    { label: tx('search_in_chat'), action: act.searchInChat, dataTestid: 'chat-menu-search' },
    chat.canSend && !incomingOrList && chat.isEncrypted && { label: tx('ephemeral_messages'), action: act.ephemeral },
    { type: 'separator' },
    chat.isMuted
      ? { label: tx('menu_unmute'), action: () => act.mute({ kind: 'NotMuted' }) }
      : { label: tx('menu_mute'), dataTestid: 'chat-menu-mute', subitems: MUTE_CHOICES.map(([label, d]) => ({ label: tx(label), action: () => act.mute(d) })) },
    chat.archived ? { label: tx('menu_unarchive_chat'), action: () => act.archive(false) } : { label: tx('menu_archive_chat'), action: () => act.archive(true) },
    { type: 'separator' },
    chat.chatType !== 'Group' && !chat.isSelfTalk && !chat.isDeviceChat && { label: tx('menu_block_contact'), action: act.block },
    chat.chatType === 'Group' && chat.selfInGroup && !chat.isContactRequest && { label: tx('menu_leave_group'), action: act.leave, dataTestid: 'chat-menu-leave' },
    { label: tx('clear_chat'), action: act.clear, dataTestid: 'chat-menu-clear' },
    { label: tx('menu_delete_chat'), action: act.del, dataTestid: 'chat-menu-delete' },
  ]
}

// memoised: a chat switch renders the main screen first with the last chat still shown
export default React.memo(function ChatHeader({ accountId, chat, onSearchInChat, onChatClosed, onOpenGallery }: Props) {
  const tx = useTranslationFunction()
  const rtl = useTranslationWritingDirection() === 'rtl'
  const openMenu = useContextMenuOpener()
  const menuButton = useRef<HTMLButtonElement>(null)
  const dialogs = useChatDialog(accountId)
  const { openDialog } = useDialog()
  const { openChatProfile } = useChatProfileDialogs(accountId)
  const subtitle = chatSubtitle(chat, tx)
  const heading = chatHeadingLabel(chat.chatType)
  if (heading.unknown) log.warn('Unknown chatType ' + chat.chatType)

  const onMenu = () => {
    const rect = menuButton.current!.getBoundingClientRect()
    const items = chatMenuItems(chat, tx, {
      searchInChat: onSearchInChat,
      mute: d => void setMute(accountId, chat.id, d),
      archive: archived =>
        void BackendRemote.rpc.setChatVisibility(accountId, chat.id, archived ? 'Archived' : 'Normal').then(onChatClosed),
      block: () => void dialogs.blockFirstContactOfChat(chat),
      del: () => void dialogs.deleteChats([chat]),
      clear: () => void dialogs.clearChat(chat.id),
      leave: () => void dialogs.leaveGroupOrChannel(chat.id, true),
      ephemeral: () => openDialog(DisappearingMessages, { accountId, chatId: chat.id }),
    })
    void openMenu({ x: rtl ? 0 : rect.right - 3, y: rect.bottom - 2 }, items, { ariaLabelledBy: 'three-dot-menu-button' })
  }

  return (
    <>
      <div className="chat-heading">
        <Avatar avatarPath={chat.profileImage} color={chat.color} displayName={chat.name} wasSeenRecently={chat.wasSeenRecently} className="small" />
        <div className="chat-heading-text">
          <h2 id="chat-section-heading" className="chat-name">
            <ShownName className="chat-name-text" name={chat.name} />
            <span className="visually-hidden">
              <br />
              {tx('chat')}
            </span>
            {chat.ephemeralTimer !== 0 && (
              <span className="ephemeral-mark" role="img" aria-label={tx('a11y_disappearing_messages_activated')}>
                <Icon icon="hourglass" size={14} />
              </span>
            )}
          </h2>
          {subtitle && <div className="chat-subtitle" data-testid="chat-subtitle">{subtitle}</div>}
        </div>
        <button type="button" className="chat-heading-button" aria-label={tx(heading.label)} onClick={() => void openChatProfile(chat.id, chat)} data-testid="chat-heading-button" />
      </div>
      <div className="header-buttons">
        <RecentApps accountId={accountId} chatId={chat.id} />
        <button type="button" className="header-button" aria-label={tx('apps_and_media')} title={tx('apps_and_media')} onClick={onOpenGallery}>
          <Icon icon="image_outline" size={20} coloring="navbar" />
        </button>
        <button type="button" ref={menuButton} id="three-dot-menu-button" className="header-button" aria-label={tx('main_menu')} title={tx('main_menu')} onClick={onMenu}>
          <Icon icon="more_vert" size={20} coloring="navbar" />
        </button>
      </div>
    </>
  )
})
