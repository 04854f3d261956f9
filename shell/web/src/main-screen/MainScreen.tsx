import React, { useCallback, useContext, useEffect, useRef, useState } from 'react'
import { ScreenContext } from '../contexts'
import { RecoverableCrashScreen } from '../components/CrashScreen'
import SearchInput from '../components/SearchInput'
import Icon from '../components/Icon'
import { useTranslationFunction } from '../i18n'
import { ActionEmitter, KeybindAction, KeybindingsContextProvider, useKeyBindingAction } from '../keybindings'
import { useSettingsValue } from '../stores'
import ChatList, { ARCHIVE_LINK_ID } from '../chat-list/ChatList'
import Composer from '../composer/Composer'
import ConnectivityToast from '../system-integration/ConnectivityToast'
import AccountListSidebar from './AccountListSidebar'
import ChatHeader from './ChatHeader'
import MessageListSlot from './MessageListSlot'
import { ChatProvider, useChat } from '../chat'
import { backend } from '../backend'
import { useDialog } from '../components/DialogStack'
import { ConnectivityDialog } from '../dialogs'
import CreateChat from '../dialogs/CreateChat'
import MediaView from '../dialogs/MediaView'
import type { AccountId } from '../backend/generated'
import { provide, requestJump, useServices } from '../services'

// the screen without an account shows the sidebar too, from this module's chunk
export { AccountListSidebar }

type Props = { accountId: AccountId; onSelectAccount: (id: number) => Promise<void>; onAddAccount: () => void; onOpenAccountDeletion: (id: number) => void }

/** The screen of a configured account: chat list on one side, the open chat on the other. */
export default function MainScreen(props: Props) {
  return (
    <ChatProvider accountId={props.accountId}>
      <MainScreenInner {...props} />
    </ChatProvider>
  )
}

function MainScreenInner({ accountId, onSelectAccount, onAddAccount, onOpenAccountDeletion }: Props) {
  const tx = useTranslationFunction()
  const { smallScreenMode } = useContext(ScreenContext)
  // only the setting it uses: a theme or other choice in the settings leaves the screen as it is
  const enterKeySends = useSettingsValue(s => s?.desktopSettings.enterKeySends ?? false)
  const [queryStr, setQueryStr] = useState('')
  const [queryChatId, setQueryChatId] = useState<number | null>(null)
  const [archivedChatsSelected, setArchived] = useState(false)
  const { chatWithLinger: chat, chatId: selectedChatId, selectChat: selectInContext, unselectChat } = useChat()
  const chatId = selectedChatId ?? null
  const searchRef = useRef<HTMLInputElement>(null)

  const searching = queryStr !== '' || queryChatId !== null
  const showArchived = archivedChatsSelected && !searching

  const openChat = useCallback(
    (id: number | null) => {
      if (id === null) unselectChat()
      else void selectInContext(accountId, id)
    },
    [accountId, selectInContext, unselectChat],
  )
  const openChatRef = useRef(openChat)
  openChatRef.current = openChat

  const shownChatRef = useRef(chatId)
  shownChatRef.current = chatId
  const lastChatAccount = useRef<number | null>(null)
  // the last chat comes back for a new account, or when a widened window shows none; a small
  // screen keeps its chat list in front
  useEffect(() => {
    if (smallScreenMode) return
    if (lastChatAccount.current === accountId && shownChatRef.current !== null) return
    lastChatAccount.current = accountId
    void backend.getLastChatId(accountId).then(id => {
      if (id && id > 9) openChatRef.current(id)
    }, () => {})
  }, [accountId, smallScreenMode])

  const setSearch = useCallback(
    (text: string, inChat: number | null = null) => {
      if (smallScreenMode) openChat(null)
      setQueryStr(text)
      setQueryChatId(inChat)
    },
    [smallScreenMode, openChat],
  )
  // dialogs, links and notifications open chats from outside the chat context
  const svc = useServices()
  useEffect(
    () =>
      provide(
        'openChat',
        (a, c) => {
          if (a === accountId) openChatRef.current(c)
        },
        svc,
      ),
    [accountId, svc],
  )
  useEffect(() => provide('chatlistSetSearch', setSearch, svc), [setSearch, svc])

  const clearSearch = useCallback(() => {
    setQueryStr('')
    setQueryChatId(null)
    if (!chat?.archived) setArchived(false)
  }, [chat])

  const focusSearch = useCallback(() => searchRef.current?.focus(), [])
  useKeyBindingAction(KeybindAction.ChatList_FocusSearchInput, focusSearch)
  useKeyBindingAction(
    KeybindAction.ChatList_SearchInChat,
    useCallback(() => {
      focusSearch()
      if (chatId !== null) setSearch(queryStr, chatId)
    }, [focusSearch, chatId, setSearch, queryStr]),
  )
  useKeyBindingAction(KeybindAction.ChatList_ClearSearchInput, clearSearch)
  const { openDialog } = useDialog()
  useKeyBindingAction(KeybindAction.NewChat_Open, useCallback(() => openDialog(CreateChat, {}), [openDialog]))
  useKeyBindingAction(KeybindAction.GlobalGallery_Open, useCallback(() => openDialog(MediaView, { chatId: 'all' }), [openDialog]))
  useKeyBindingAction(KeybindAction.ChatList_SwitchToArchiveView, useCallback(() => setArchived(true), []))
  useKeyBindingAction(KeybindAction.ChatList_SwitchToNormalView, useCallback(() => setArchived(false), []))

  const onChatClick = useCallback(
    (id: number | null) => {
      if (id === ARCHIVE_LINK_ID) setArchived(true)
      else openChat(id)
    },
    [openChat],
  )

  // a search hit opens its chat at the message, in the middle of the list
  const onMessageClick = useCallback(
    (id: number, msgId: number) => {
      openChat(id)
      requestJump({ accountId, chatId: id, jumpToMessageArgs: { msgId, highlight: true, focus: false, scrollIntoViewArg: 'center' } })
    },
    [openChat, accountId],
  )

  // the same functions while the chat stays, for the memoised header and composer
  const closeChat = useCallback(() => openChat(null), [openChat])
  const shownChatId = chat?.id
  const openGallery = useCallback(() => {
    if (shownChatId !== undefined) openDialog(MediaView, { chatId: shownChatId })
  }, [openDialog, shownChatId])
  const searchInChat = useCallback(() => {
    if (shownChatId === undefined) return
    setSearch('', shownChatId)
    setTimeout(focusSearch)
  }, [setSearch, focusSearch, shownChatId])

  const chatViewOpen = !smallScreenMode || chat !== undefined
  const listVisible = !smallScreenMode || chat === undefined
  const classes = ['main-screen', smallScreenMode && 'small-screen', chatViewOpen && 'chat-view-open'].filter(Boolean).join(' ')

  return (
    <KeybindingsContextProvider>
      <div className="main-screen-with-sidebar" data-testid="main-screen">
        {!(smallScreenMode && chat) && <AccountListSidebar selectedAccountId={accountId} onSelectAccount={onSelectAccount} onAddAccount={onAddAccount} onOpenAccountDeletion={onOpenAccountDeletion} />}
        <div className={classes}>
          {listVisible && (
            <section className="chat-list-half" aria-label={tx('pref_chats')}>
              <div className="navbar chat-list-header" data-korvel-drag-region>
                {showArchived ? (
                  <>
                    <button type="button" className="back-button no-drag" aria-label={tx('back')} onClick={() => setArchived(false)}>
                      <Icon icon="arrow-left" size={20} coloring="navbar" />
                    </button>
                    <h1 className="archived-title">{tx('chat_archived_chats_title')}</h1>
                  </>
                ) : (
                  <SearchInput
                    id="chat-list-search"
                    inputRef={searchRef}
                    value={queryStr}
                    onChange={setQueryStr}
                    onClear={queryChatId !== null ? clearSearch : undefined}
                  />
                )}
              </div>
              <ChatList
                accountId={accountId}
                activeChatId={chatId}
                showArchivedChats={showArchived}
                queryStr={queryStr}
                queryChatId={queryChatId}
                onChatClick={onChatClick}
                onExitSearch={clearSearch}
                onMessageClick={onMessageClick}
              />
              <button type="button" className="new-chat-button" aria-label={tx('menu_new_chat')} title={tx('menu_new_chat')} aria-keyshortcuts="Control+N" onClick={() => ActionEmitter.emitAction(KeybindAction.NewChat_Open)}>
                <Icon icon="plus" size={24} />
              </button>
              <ConnectivityToast accountId={accountId} onOpenDialog={() => openDialog(ConnectivityDialog, {})} />
            </section>
          )}
          {chatViewOpen && (
            <section className="chat-half" aria-labelledby={chat ? 'chat-section-heading' : undefined} aria-label={chat ? undefined : tx('no_chat_selected_suggestion_desktop')}>
              <div className="navbar chat-navbar" data-korvel-drag-region>
                {smallScreenMode && (
                  <button type="button" className="back-button no-drag" aria-label={tx('back')} onClick={() => openChat(null)} data-testid="chat-back">
                    <Icon icon="arrow-left" size={20} coloring="navbar" />
                  </button>
                )}
                {chat && (
                  <ChatHeader accountId={accountId} chat={chat} onChatClosed={closeChat} onOpenGallery={openGallery} onSearchInChat={searchInChat} />
                )}
              </div>
              {chat ? (
                <RecoverableCrashScreen reset_on_change_key={chat.id} key={`${accountId}-${chat.id}`}>
                  <div className="message-view">
                    <MessageListSlot accountId={accountId} chat={chat} />
                    <Composer accountId={accountId} chat={chat} enterKeySends={enterKeySends} onChatGone={closeChat} />
                  </div>
                </RecoverableCrashScreen>
              ) : (
                <div className="no-chat-selected" data-testid="no-chat-selected">
                  <div className="info-bubble">{tx('no_chat_selected_suggestion_desktop')}</div>
                </div>
              )}
            </section>
          )}
        </div>
      </div>
    </KeybindingsContextProvider>
  )
}

