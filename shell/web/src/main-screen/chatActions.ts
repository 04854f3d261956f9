import { useCallback, useContext } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { MuteDuration, AccountId, ChatId, ContactId } from '../backend/generated'
import { runtime } from '../../runtime/runtime'
import { useConfirmationDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'
import { ChatContext } from '../chat/ChatContext'
import { useDialog } from '../components/DialogStack'
import MuteChat from '../dialogs/MuteChat'

const log = getLogger('renderer/main-screen/chatActions')

export const MUTE_CHOICES: [label: string, duration: MuteDuration][] = [
  ['mute_for_one_hour', { kind: 'Until', duration: 3600 }],
  ['mute_for_eight_hours', { kind: 'Until', duration: 28800 }],
  ['mute_for_one_day', { kind: 'Until', duration: 86400 }],
  ['mute_for_seven_days', { kind: 'Until', duration: 604800 }],
  ['mute_forever', { kind: 'Forever' }],
]

export const setMute = (accountId: AccountId, chatId: ChatId, duration: MuteDuration) =>
  BackendRemote.rpc.setChatMuteDuration(accountId, chatId, duration)

type ChatRef = { id: number; name: string }
/** A chat's direct contact: the list rows carry `dmChatContact`, full chats their member ids. */
type BlockTarget = { dmChatContact?: number | null; contactIds?: ContactId[] }

/**
 * The confirmations around chats, shared by the header, the list's row menu and the profiles.
 * Outside the chat provider (the profile dialogs) there is no open chat to unselect.
 */
export function useChatDialog(accountId: AccountId) {
  const tx = useTranslationFunction()
  const confirm = useConfirmationDialog()
  const chatContext = useContext(ChatContext)
  const openChatId = chatContext?.chatId
  const openChatMembers = chatContext?.chatNoLinger?.contactIds
  const unselectChat = chatContext?.unselectChat
  const selectChat = chatContext?.selectChat

  const deleteChats = useCallback(
    async (chats: ChatRef[]) => {
      if (chats.length === 0) {
        log.error('openDeleteChatsDialog called with 0 chats')
        return
      }
      const message =
        chats.length === 1
          ? tx('ask_delete_named_chat', chats[0].name)
          : tx('ask_delete_chat', String(chats.length), { quantity: chats.length }) + '\n\n' + chats.map(c => c.name).join('\n')
      const yes = await confirm({ message, confirmLabel: tx('delete'), isConfirmDanger: true, dataTestid: 'delete-chat-confirm' })
      if (!yes) return
      await Promise.all(
        chats.map(async c => {
          if (c.id === openChatId) unselectChat?.()
          await BackendRemote.rpc.deleteChat(accountId, c.id)
          runtime.clearNotifications(accountId, c.id)
        }),
      )
    },
    [accountId, confirm, openChatId, unselectChat, tx],
  )

  const blockContact = useCallback(
    async (contactId: ContactId) => {
      const yes = await confirm({ message: tx('ask_block_contact'), confirmLabel: tx('menu_block_contact'), isConfirmDanger: true, dataTestid: 'block-contact-confirm' })
      if (!yes) return
      if (openChatMembers?.length === 1 && openChatMembers[0] === contactId) unselectChat?.()
      await BackendRemote.rpc.blockContact(accountId, contactId)
    },
    [accountId, confirm, openChatMembers, unselectChat, tx],
  )

  const blockFirstContactOfChat = useCallback(
    async (chat: BlockTarget) => {
      const contactId = chat.dmChatContact ?? chat.contactIds?.[0]
      if (contactId) await blockContact(contactId)
    },
    [blockContact],
  )

  const clearChat = useCallback(
    async (chatId: ChatId) => {
      const ids = await BackendRemote.rpc.getMessageIds(accountId, chatId, false, false)
      const message = tx('ask_delete_messages', String(ids.length), { quantity: ids.length })
      const yes = await confirm({ message, confirmLabel: tx('delete'), isConfirmDanger: true, dataTestid: 'clear-chat-confirm' })
      if (!yes) return
      // closed while deleting, so that the list does not load messages that are going away
      unselectChat?.()
      await BackendRemote.rpc.deleteMessages(accountId, ids)
      void selectChat?.(accountId, chatId)
    },
    [accountId, confirm, selectChat, unselectChat, tx],
  )

  const leaveGroupOrChannel = useCallback(
    async (chatId: ChatId, isGroup: boolean) => {
      const yes = await confirm({
        message: tx('ask_leave_group'),
        confirmLabel: tx(isGroup ? 'menu_leave_group' : 'menu_leave_channel'),
        isConfirmDanger: true,
        dataTestid: 'leave-chat-confirm',
      })
      if (yes) await BackendRemote.rpc.leaveGroup(accountId, chatId)
    },
    [accountId, confirm, tx],
  )

  const { openDialog } = useDialog()
  const openMuteChatDialog = useCallback((chatId: ChatId) => void openDialog(MuteChat, { chatId }), [openDialog])

  return { deleteChats, blockContact, blockFirstContactOfChat, clearChat, leaveGroupOrChannel, openMuteChatDialog }
}

/** A chat about to be opened is brought back from the archive, so that it is in the list shown. */
async function unarchived(accountId: AccountId, chatId: ChatId): Promise<number> {
  const chat = await BackendRemote.rpc.getBasicChatInfo(accountId, chatId)
  if (chat.archived) await BackendRemote.rpc.setChatVisibility(accountId, chatId, 'Normal')
  return chatId
}

/** Opens the chat with a contact, bringing it back from the archive first. */
export async function openChatWithContact(accountId: AccountId, contactId: ContactId): Promise<number> {
  return unarchived(accountId, await BackendRemote.rpc.createChatByContactId(accountId, contactId))
}

/**
 * The chat for an e-mail address: an existing one opens without asking (back from the
 * archive); a new one is only made after asking, creating the contact first when the address
 * is unknown. Null when declined.
 */
export function useCreateChatByEmail() {
  const tx = useTranslationFunction()
  const confirm = useConfirmationDialog()
  return useCallback(
    async (accountId: AccountId, address: string): Promise<number | null> => {
      const contactId = await BackendRemote.rpc.lookupContactIdByAddr(accountId, address)
      const existing = contactId !== null ? await BackendRemote.rpc.getChatIdByContactId(accountId, contactId) : null
      if (existing) return unarchived(accountId, existing)
      const yes = await confirm({ message: tx('ask_start_chat_with', address), confirmLabel: tx('ok'), dataTestid: 'start-chat-confirm' })
      if (!yes) return null
      const id = contactId ?? (await BackendRemote.rpc.createContact(accountId, address, null))
      return BackendRemote.rpc.createChatByContactId(accountId, id)
    },
    [confirm, tx],
  )
}
