import { useCallback } from 'react'
import { BackendRemote } from '../backend-com'
import type { ChatListItemFetchResult, AccountId, ChatId } from '../backend/generated'
import type { MenuItems } from '../components/ContextMenu'
import { useTranslationFunction } from '../i18n'
import { MUTE_CHOICES, setMute, useChatDialog } from '../main-screen/chatActions'
import { useChatProfileDialogs } from '../dialogs/openers'

type Item = Extract<ChatListItemFetchResult, { kind: 'ChatListItem' }>

/** The row menu, for one chat or the whole selection; several chats get one request each. */
export function useChatListContextMenu(accountId: AccountId, activeChatId: number | null, unselect: (chatId: ChatId | null) => void) {
  const tx = useTranslationFunction()
  const { deleteChats, blockFirstContactOfChat, leaveGroupOrChannel } = useChatDialog(accountId)
  const profiles = useChatProfileDialogs(accountId)
  return useCallback(
    (chats: Item[]): MenuItems => {
      const all = (f: (c: Item) => boolean) => chats.every(f)
      const each = (f: (c: Item) => Promise<unknown>) => () => void Promise.all(chats.map(f))
      const archive = (archived: boolean) =>
        each(async c => {
          await BackendRemote.rpc.setChatVisibility(accountId, c.id, archived ? 'Archived' : 'Normal')
          if (c.id === activeChatId) unselect(null)
        })
      const pin = (pinned: boolean) =>
        each(async c => {
          await BackendRemote.rpc.setChatVisibility(accountId, c.id, pinned ? 'Pinned' : 'Normal')
          if (c.id === activeChatId && c.isArchived) unselect(null)
        })
      let pinItem, archiveItem
      if (all(c => c.isPinned)) {
        pinItem = { label: tx('unpin_chat'), action: pin(false) }
        archiveItem = { label: tx('menu_archive_chat'), action: archive(true) }
      } else if (all(c => c.isArchived)) {
        pinItem = { label: tx('pin_chat'), action: pin(true) }
        archiveItem = { label: tx('menu_unarchive_chat'), action: archive(false) }
      } else {
        pinItem = { label: tx('pin_chat'), action: pin(true) }
        archiveItem = { label: tx('menu_archive_chat'), action: archive(true) }
      }
      const muteItem = chats.some(c => !c.isMuted)
        ? { label: tx('menu_mute'), subitems: MUTE_CHOICES.map(([label, d]) => ({ label: tx(label), action: each(c => setMute(accountId, c.id, d)) })) }
        : { label: tx('menu_unmute'), action: each(c => setMute(accountId, c.id, { kind: 'NotMuted' })) }
      const single = chats.length === 1 ? chats[0] : undefined
      const isGroup = single?.chatType === 'Group'
      const leaveGroup = !!single && isGroup && single.isEncrypted && single.isSelfInGroup && !single.isContactRequest
      const leaveChannel = !!single && single.chatType === 'InBroadcast' && !single.isContactRequest
      const block = !!single && !isGroup && !single.isSelfTalk && !single.isDeviceTalk && single.chatType !== 'OutBroadcast'
      return [
        pinItem,
        muteItem,
        archiveItem,
        ...(single ? profiles.menuItems(single) : []),
        { type: 'separator' },
        leaveChannel && { label: tx('menu_leave_channel'), action: () => void leaveGroupOrChannel(single.id, false) },
        leaveGroup && { label: tx('menu_leave_group'), action: () => void leaveGroupOrChannel(single.id, true) },
        block && { label: tx('menu_block_contact'), action: () => void blockFirstContactOfChat(single) },
        { label: tx('menu_delete_chat'), action: () => void deleteChats(chats) },
      ]
    },
    [accountId, activeChatId, unselect, tx, deleteChats, blockFirstContactOfChat, leaveGroupOrChannel, profiles],
  )
}
