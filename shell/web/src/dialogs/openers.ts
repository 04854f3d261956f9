import { useCallback, useMemo } from 'react'
import { BackendRemote } from '../backend-com'
import type { ChatListItemFetchResult, FullChat, AccountId, ChatId } from '../backend/generated'
import type { MenuItems } from '../components/ContextMenu'
import { useDialog } from '../components/DialogStack'
import { useTranslationFunction } from '../i18n'
import { CloneChat } from './CreateChat'
import EncryptionInfo from './EncryptionInfo'
import ViewGroup, { MailingListProfile } from './ViewGroup'
import ViewProfile from './ViewProfile'

type Item = Extract<ChatListItemFetchResult, { kind: 'ChatListItem' }>

/** The profile of a chat: the group view, the mailing-list profile or its first contact's profile. */
export function useChatProfileDialogs(accountId: AccountId) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()

  const openChatProfile = useCallback(
    async (chatId: ChatId, loaded?: FullChat) => {
      const chat = loaded ?? (await BackendRemote.rpc.getFullChatById(accountId, chatId))
      if (chat.chatType === 'InBroadcast' || chat.chatType === 'Mailinglist') openDialog(MailingListProfile, { chat })
      else if (chat.chatType === 'Group' || chat.chatType === 'OutBroadcast') openDialog(ViewGroup, { chat })
      else if (chat.contactIds.length > 0) openDialog(ViewProfile, { contactId: chat.contactIds[0] })
    },
    [accountId, openDialog],
  )

  const menuItems = useCallback(
    (chat: Item): MenuItems => {
      const open = () => void openChatProfile(chat.id)
      const items: MenuItems = []
      if (chat.chatType === 'Group') {
        if (chat.isEncrypted) items.push({ label: tx('menu_edit_group'), action: open })
        else if (chat.isSelfInGroup) items.push({ label: tx('menu_view_profile'), action: open })
        items.push({ label: tx('clone_chat'), action: () => openDialog(CloneChat, { chatTemplateId: chat.id }), dataTestid: 'chat-menu-clone' })
      } else if (chat.chatType === 'OutBroadcast') items.push({ label: tx('edit_channel'), action: open })
      else items.push({ label: tx('menu_view_profile'), action: open, dataTestid: 'chat-menu-view-profile' })
      if (!chat.isDeviceTalk && !chat.isSelfTalk) {
        items.push({
          label: tx('encryption_info_title_desktop'),
          action: () => openDialog(EncryptionInfo, { chatId: chat.id, dmChatContact: chat.dmChatContact }),
          dataTestid: 'chat-menu-encryption',
        })
      }
      return [{ type: 'separator' }, ...items]
    },
    [openChatProfile, openDialog, tx],
  )

  return useMemo(() => ({ openChatProfile, menuItems }), [openChatProfile, menuItems])
}
