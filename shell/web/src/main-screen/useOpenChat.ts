import { useCallback, useEffect, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { runtime } from '../../runtime/runtime'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { FullChat } from '../backend/rpc'

const log = getLogger('renderer/main-screen/open-chat')

/**
 * The open chat of the main screen. Interim: the chat selection of the message view takes
 * this over; until then opening loads the full chat and marks it noticed.
 */
export function useOpenChat(accountId: number) {
  const [chat, setChat] = useState<FullChat | null>(null)
  const wanted = useRef<number | null>(null)

  const selectChat = useCallback(
    async (chatId: number | null) => {
      wanted.current = chatId
      if (chatId === null) {
        setChat(null)
        return
      }
      try {
        const full = await BackendRemote.rpc.getFullChatById(accountId, chatId)
        if (wanted.current !== chatId) return
        setChat(full)
        runtime.clearNotifications(accountId, chatId)
        await BackendRemote.rpc.marknoticedChat(accountId, chatId)
      } catch (error) {
        log.error('failed to open chat', chatId, error)
      }
    },
    [accountId],
  )

  useEffect(() => {
    const reload = (e: { chatId?: number }) => {
      const id = wanted.current
      if (id !== null && (e.chatId === undefined || e.chatId === id)) {
        BackendRemote.rpc.getFullChatById(accountId, id).then(full => wanted.current === id && setChat(full), () => {})
      }
    }
    const offs = [onAVEvent(accountId, 'ChatModified', reload), onAVEvent(accountId, 'ContactsChanged', () => reload({}))]
    return () => offs.forEach(f => f())
  }, [accountId])

  return { chat, chatId: chat?.id ?? null, selectChat }
}
