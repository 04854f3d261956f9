import React, { createContext, useCallback, useContext, useEffect, useImperativeHandle, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote, onAVEvent } from '../backend-com'
import { backend } from '../backend'
import type { FullChat, AccountId, ChatId, MsgId } from '../backend/generated'
import { useFetch } from '../hooks/useFetch'
import { ActionEmitter, KeybindAction } from '../keybindings'
import { PendingSelection } from './selection'
import { endOpening, startOpening, takeOpening } from './opening'
import { readListOpening } from '../message-list/store'
import { flushAllDrafts, readDraft } from '../composer/useDraft'
import { endTyping, holdTyping } from '../composer/typeAhead'
import { provide, requestJump, services, useServices, type JumpRequest } from '../services'

const log = getLogger('renderer/chat/ChatContext')

export type ChatContextValue = {
  chatId: ChatId | undefined
  chatNoLinger: FullChat | undefined
  chatWithLinger: FullChat | undefined
  loadingChat: boolean
  selectChat: (accountId: AccountId, chatId: ChatId) => Promise<boolean>
  unselectChat: () => void
}

export const ChatContext = createContext<ChatContextValue | null>(null)

export function useChat(): ChatContextValue {
  const value = useContext(ChatContext)
  if (!value) throw new Error('useChat has to be used within <ChatProvider> component')
  return value
}

export type { JumpRequest }
// the message list's jump lives with the registry, where callers outside a chat take it from
export { requestJump }

/** Shows a message in its chat, highlighted: the chat opens unless it is the one shown. */
export function showMessageInChat(accountId: AccountId, message: { id: MsgId; chatId: ChatId }): void {
  if (services.selectedChatId !== message.chatId) services.openChat?.(accountId, message.chatId)
  requestJump({ accountId, chatId: message.chatId, jumpToMessageArgs: { msgId: message.id, highlight: true, focus: true, scrollIntoViewArg: 'center' } })
}

const fetchChat = (accountId: AccountId, chatId: ChatId) =>
  takeOpening<FullChat>(accountId, chatId, 'chat') ?? BackendRemote.rpc.getFullChatById(accountId, chatId)

export type UnselectHandle = { unselectChat: () => void }

export function ChatProvider({
  accountId,
  unselectChatRef,
  initialChatId,
  children,
}: {
  accountId: AccountId | undefined
  unselectChatRef?: React.Ref<UnselectHandle>
  initialChatId?: number
  children: React.ReactNode
}) {
  const [chatId, setChatId] = useState<number | undefined>(initialChatId)
  const pending = useRef(new PendingSelection())
  const svc = useServices()
  const lastChosen = useRef<number | undefined>(undefined)
  const fetch = useFetch(accountId && chatId ? fetchChat : null, accountId && chatId ? [accountId, chatId] : null)
  const chatNoLinger = fetch?.result?.ok ? fetch.result.value : undefined
  const chatWithLinger = fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : undefined

  useEffect(() => {
    if (!fetch?.result || fetch.result.ok) return
    log.error('Failed to fetch chat', fetch.result.err)
    // it will not open: the chat still shown is no longer on its way out
    if (accountId && chatId) endOpening(accountId, chatId)
    endTyping()
  }, [fetch?.result])

  useEffect(() => endTyping, [])

  useEffect(() => {
    svc.selectedChatId = chatId
  }, [chatId, svc])

  useEffect(() => {
    // the parts of the chat mounted in this commit and took their reads before (their effects run first)
    if (accountId && chatNoLinger) endOpening(accountId, chatNoLinger.id)
    const done = pending.current.loaded(chatNoLinger ?? null)
    if (done) {
      ActionEmitter.emitAction(done.archived ? KeybindAction.ChatList_SwitchToArchiveView : KeybindAction.ChatList_SwitchToNormalView)
    }
  }, [chatNoLinger])

  const selectChat = useCallback(
    (nextAccountId: number, nextChatId: number) => {
      if (!accountId) throw new Error('can not select chat when no `accountId` is given')
      if (accountId !== nextAccountId) throw new Error('accountid of ChatProvider context is not equal to nextAccountId')
      if (nextChatId === chatId) {
        requestJump({ accountId, chatId: nextChatId, jumpToMessageArgs: { msgId: undefined, highlight: false, focus: false } })
      }
      const noticed = backend.markChatAsSeen(accountId, nextChatId)
      if (nextChatId !== chatId) {
        // typing still to be stored goes first, before anything of the next chat is read
        void flushAllDrafts()
        holdTyping(accountId, nextChatId)
        const list = readListOpening(accountId, nextChatId, noticed)
        startOpening(accountId, nextChatId, {
          chat: () => BackendRemote.rpc.getFullChatById(accountId, nextChatId),
          list: () => list,
          draft: () => readDraft(accountId, nextChatId),
        })
        // stored once the list has its messages, so that the request does not queue ahead of
        // them; a chat chosen in the meantime stores itself instead
        const save = () => {
          if (lastChosen.current === nextChatId) void backend.saveLastChatId(accountId, nextChatId)
        }
        list.then(save, save)
      } else void backend.saveLastChatId(accountId, nextChatId)
      lastChosen.current = nextChatId
      setChatId(nextChatId)
      const promise = pending.current.start(nextChatId)
      // the open chat's record is already there: the effect above will not fire again
      if (nextChatId === chatId && chatNoLinger) pending.current.loaded(chatNoLinger)
      return promise
    },
    [accountId, chatId, chatNoLinger],
  )

  const unselectChat = useCallback(() => {
    endTyping()
    setChatId(undefined)
  }, [])
  useImperativeHandle(unselectChatRef, () => ({ unselectChat }), [unselectChat])
  // an account change closes the old account's chat at its start, not once the next screen is there
  useEffect(() => provide('unselectChat', unselectChat, svc), [unselectChat, svc])

  const refresh = fetch?.refresh
  const contactIds = chatWithLinger?.contactIds
  useEffect(() => {
    if (!accountId) return
    const onChat = (event: { chatId?: unknown }) => {
      if (event.chatId !== chatId) return
      if (refresh) refresh()
      else log.error('refetch of the open chat is missing')
    }
    // contact id 0 or none says nothing about the open chat
    const onContact = (event: { contactId?: unknown }) => {
      const id = event.contactId as number | null | undefined
      if (!id || !contactIds?.includes(id)) return
      if (refresh) refresh()
      else log.error('refetch of the open chat is missing')
    }
    const offs = [
      onAVEvent(accountId, 'ChatModified', onChat),
      onAVEvent(accountId, 'ChatEphemeralTimerModified', onChat),
      onAVEvent(accountId, 'ContactsChanged', onContact),
    ]
    return () => offs.forEach(off => off())
  }, [accountId, chatId, refresh, contactIds])

  const value: ChatContextValue = {
    chatId,
    chatNoLinger,
    chatWithLinger,
    loadingChat: !!fetch?.loading,
    selectChat,
    unselectChat,
  }
  return <ChatContext.Provider value={value}>{children}</ChatContext.Provider>
}
