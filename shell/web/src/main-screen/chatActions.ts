import { useCallback } from 'react'
import { BackendRemote } from '../backend-com'
import type { MuteDuration } from '../backend/rpc'
import { runtime } from '../../runtime/runtime'
import { useConfirmationDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'

export const MUTE_CHOICES: [label: string, duration: MuteDuration][] = [
  ['mute_for_one_hour', { kind: 'Until', duration: 3600 }],
  ['mute_for_eight_hours', { kind: 'Until', duration: 28800 }],
  ['mute_for_one_day', { kind: 'Until', duration: 86400 }],
  ['mute_for_seven_days', { kind: 'Until', duration: 604800 }],
  ['mute_forever', { kind: 'Forever' }],
]

export const setMute = (accountId: number, chatId: number, duration: MuteDuration) =>
  BackendRemote.rpc.setChatMuteDuration(accountId, chatId, duration)

/** The confirmations behind deleting and blocking chats, shared by the header and the list. */
export function useChatDialogs(accountId: number, onChatGone: (chatId: number) => void) {
  const tx = useTranslationFunction()
  const confirm = useConfirmationDialog()

  const deleteChats = useCallback(
    async (chats: { id: number; name: string }[]) => {
      const message = chats.length === 1 ? tx('ask_delete_named_chat', chats[0].name) : tx('ask_delete_chat', String(chats.length))
      const yes = await confirm({ message, confirmLabel: tx('delete'), isConfirmDanger: true, dataTestid: 'delete-chat-confirm' })
      if (!yes) return
      await Promise.all(
        chats.map(async c => {
          await BackendRemote.rpc.deleteChat(accountId, c.id)
          runtime.clearNotifications(accountId, c.id)
          onChatGone(c.id)
        }),
      )
    },
    [accountId, confirm, onChatGone, tx],
  )

  const blockChat = useCallback(
    async (chat: { id: number; name: string }) => {
      const yes = await confirm({ message: tx('menu_block_contact') + '?', confirmLabel: tx('block'), isConfirmDanger: true, dataTestid: 'block-chat-confirm' })
      if (!yes) return
      await BackendRemote.rpc.blockChat(accountId, chat.id)
      runtime.clearNotifications(accountId, chat.id)
      onChatGone(chat.id)
    },
    [accountId, confirm, onChatGone, tx],
  )

  return { deleteChats, blockChat }
}
