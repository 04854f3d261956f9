import React, { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useVirtualizer, type Virtualizer } from '@tanstack/react-virtual'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { ChatListItemFetchResult, MessageSearchResult, AccountId, ChatId, MsgId } from '../backend/generated'
import { useContextMenuOpener, type MenuItems } from '../components/ContextMenu'
import { useDialog } from '../components/DialogStack'
import { ViewProfile } from '../dialogs'
import type { useContactCache } from '../dialogs/contactList'
import { mouseEventToPosition } from '../components/ContextMenu/placement'
import { KeybindAction, useKeyBindingAction } from '../keybindings'
import { useTranslationFunction } from '../i18n'
import { useMeasured } from '../hooks/useMeasured'
import { useChatList, useChatRows } from './useChatList'
import { useContactSearch, useMessageSearch, useQueryIsEmail } from './data'
import { ChatListItem } from './ChatListItem'
import { Avatar } from '../components/shared'
import { C_SELF } from '../message/status'
import { shortTimestamp } from './time'
import { chatListFlags, messageCountLabel, searchExcerpt, searchSectionHeights } from './searchText'
import { useChatListContextMenu } from './contextMenu'
import { AddContactItem, ContactRowContent, InviteLinkItem } from './SearchPseudoItems'
import { useSettingsValue } from '../stores'
import { isInviteLink } from '../qr'
import { rovingTarget, useFocusHandedOn } from '../components/RovingTabindex'
import { ShownName } from '../components/ShownName'

const log = getLogger('renderer/chatlist')

export const ARCHIVE_LINK_ID = 6
const LAST_SPECIAL_CHAT_ID = 9
const ROW = { chat: 64, contact: 64, message: 72, divider: 40 }

type Props = {
  accountId: AccountId
  activeChatId: number | null
  showArchivedChats: boolean
  queryStr: string
  queryChatId: number | null
  onChatClick: (chatId: ChatId | null) => void
  onExitSearch: () => void
  onMessageClick: (chatId: ChatId, msgId: MsgId) => void
}

export default function ChatList(props: Props) {
  const { accountId, activeChatId, showArchivedChats, queryStr, queryChatId } = props
  const tx = useTranslationFunction()
  const inChatSearch = queryChatId !== null
  const searching = queryStr !== '' || inChatSearch
  const ids = useChatList(accountId, chatListFlags(showArchivedChats, queryStr), inChatSearch ? '' : queryStr)
  const { cache } = useChatRows(accountId, ids)
  const wrapper = useRef<HTMLDivElement>(null)
  // only the search sections use it, never the first screen
  const height = useMeasured(wrapper, el => el.clientHeight, true)

  const messages = useMessageSearch(accountId, queryStr, queryChatId)
  const contacts = useContactSearch(accountId, inChatSearch ? '' : queryStr)
  const queryIsEmail = useQueryIsEmail(inChatSearch ? '' : queryStr)
  const relay = useSettingsValue(s => s?.settings.is_brisko === '1')

  // selection: valid only for the active chat it was made under
  const [selection, setSelection] = useState<{ key: number | null; ids: Set<number> }>({ key: null, ids: new Set() })
  const selected = selection.key === activeChatId && selection.ids.size > 0 ? selection.ids : new Set(activeChatId !== null ? [activeChatId] : [])
  const anchor = useRef<number | null>(null)
  const resetSelection = useCallback(() => setSelection({ key: null, ids: new Set() }), [])
  // chats that left the list leave the selection for good
  useEffect(() => {
    setSelection(s => {
      const kept = new Set([...s.ids].filter(id => ids.includes(id)))
      return kept.size === s.ids.size ? s : { ...s, ids: kept }
    })
  }, [ids])

  const onRowClick = (e: React.MouseEvent, chatId: ChatId) => {
    if (chatId === ARCHIVE_LINK_ID) {
      props.onChatClick(chatId)
      return
    }
    if (chatId <= LAST_SPECIAL_CHAT_ID) return
    if (e.ctrlKey || e.metaKey) {
      const next = new Set(selected)
      if (next.has(chatId)) next.delete(chatId)
      else next.add(chatId)
      anchor.current = chatId
      setSelection({ key: activeChatId, ids: next })
      return
    }
    if (e.shiftKey) {
      const from = ids.indexOf(anchor.current ?? activeChatId ?? chatId)
      const to = ids.indexOf(chatId)
      const [lo, hi] = from < to ? [from, to] : [to, from]
      setSelection({ key: activeChatId, ids: new Set(ids.slice(Math.max(0, lo), hi + 1).filter(id => id > LAST_SPECIAL_CHAT_ID)) })
      return
    }
    anchor.current = chatId
    resetSelection()
    props.onChatClick(chatId)
  }

  const [menuFor, setMenuFor] = useState<Set<number>>(new Set())
  const openMenu = useContextMenuOpener()
  const buildMenu = useChatListContextMenu(accountId, activeChatId, props.onChatClick)
  const onRowContextMenu = async (e: React.MouseEvent, chatId: ChatId) => {
    e.preventDefault()
    const row = cache.rows.get(chatId)
    if (!row) return
    if (row.kind === 'ArchiveLink') {
      await openMenu(mouseEventToPosition(e), [{ label: tx('mark_all_as_read'), action: () => void BackendRemote.rpc.marknoticedChat(accountId, ARCHIVE_LINK_ID) }], { ariaLabel: tx('chat_list_item_menu_label') })
      return
    }
    if (row.kind !== 'ChatListItem') return
    let targets: number[]
    const inSelection = selected.has(chatId) && selected.size > 1
    if (inSelection) {
      targets = [...selected]
    } else targets = [chatId]
    const items = targets.map(id => cache.rows.get(id))
    if (items.some(i => !i || i.kind !== 'ChatListItem')) {
      log.error('Failed to open context menu for multiple chats:', targets)
      return
    }
    if (!inSelection && selected.size > 1) setSelection({ key: activeChatId, ids: new Set([chatId]) })
    const menu: MenuItems = buildMenu(items as Extract<ChatListItemFetchResult, { kind: 'ChatListItem' }>[])
    setMenuFor(new Set(targets))
    await openMenu(mouseEventToPosition(e), menu, { ariaLabel: tx('chat_list_item_menu_label') })
    setMenuFor(new Set())
    if (!inSelection) resetSelection()
  }

  // keyboard: neighbouring chats, never the archive link
  const selectable = useMemo(() => ids.filter(id => id !== ARCHIVE_LINK_ID), [ids])
  useKeyBindingAction(
    KeybindAction.ChatList_SelectNextChat,
    useCallback(() => {
      const at = activeChatId === null ? -1 : selectable.indexOf(activeChatId)
      const next = selectable[at + 1]
      if (next !== undefined) props.onChatClick(next)
    }, [activeChatId, selectable, props]),
  )
  useKeyBindingAction(
    KeybindAction.ChatList_SelectPreviousChat,
    useCallback(() => {
      if (activeChatId === null) {
        if (selectable[0] !== undefined) props.onChatClick(selectable[0])
        return
      }
      const at = selectable.indexOf(activeChatId)
      if (at > 0) props.onChatClick(selectable[at - 1])
    }, [activeChatId, selectable, props]),
  )
  useKeyBindingAction(
    KeybindAction.ChatList_FocusItems,
    useCallback(() => {
      const list = wrapper.current
      ;(list?.querySelector<HTMLElement>('[role="tab"][tabindex="0"]') ?? list?.querySelector<HTMLElement>('[role="tab"]'))?.focus()
    }, []),
  )

  // one pair of handlers for every row, calling the latest of these
  const handlers = useRef({ onRowClick, onRowContextMenu })
  handlers.current = { onRowClick, onRowContextMenu }
  const onClick = useCallback((e: React.MouseEvent, chatId: ChatId) => handlers.current.onRowClick(e, chatId), [])
  const onContextMenu = useCallback((e: React.MouseEvent, chatId: ChatId) => void handlers.current.onRowContextMenu(e, chatId), [])

  const renderChatRow = (chatId: ChatId, index: number, count: number, isActive: boolean) => (
    <ChatListItem
      accountId={accountId}
      row={cache.rows.get(chatId)}
      chatId={chatId}
      index={index}
      count={count}
      selected={selected.has(chatId)}
      active={isActive}
      menuOpen={menuFor.has(chatId)}
      onClick={onClick}
      onContextMenu={onContextMenu}
    />
  )

  if (inChatSearch) {
    return (
      <div className="chat-list" ref={wrapper} data-testid="chat-list">
        <div className="search-result-divider" data-testid="search-divider-messages">
          {tx('search_in', messages.chatName ?? tx('search_in_chat'))}
          {messages.ids.length > 0 && ': ' + messageCountLabel(messages.ids.length, tx)}
        </div>
        <MessageSection {...messages} height={Math.max(0, height - ROW.divider)} query={queryStr} inChat onClick={props.onMessageClick} />
      </div>
    )
  }

  if (searching) {
    // nothing found for an address: offer it as a new contact, except on the relay family's accounts
    const addContact = !relay && queryIsEmail && ids.length === 0 && contacts.ids.length === 0
    const inviteLink = isInviteLink(queryStr.trim())
    const heights = searchSectionHeights(height, { chats: ids.length, contacts: contacts.ids.length }, ROW, Number(addContact) + Number(inviteLink))
    // the tab stop of the results: the open chat when it is one of them, else the first
    const activeFound = activeChatId !== null && ids.includes(activeChatId)
    return (
      <div className="chat-list search" ref={wrapper} data-testid="chat-list">
        <div className="search-result-divider" data-testid="search-divider-chats">
          {tx('n_chats', String(ids.length), { quantity: ids.length }).toUpperCase()}
        </div>
        <VirtualSection ids={ids} rowHeight={ROW.chat} height={heights.chats} cache={cache} label={tx('pref_chats')} renderRow={(id, i, n) => renderChatRow(id, i, n, activeFound ? id === activeChatId : i === 0)} />
        <div className="search-result-divider" data-testid="search-divider-contacts">
          {tx('n_contacts', String(contacts.ids.length), { quantity: contacts.ids.length }).toUpperCase()}
        </div>
        <ContactSection {...contacts} height={heights.contacts} />
        {addContact && (
          <AddContactItem
            accountId={accountId}
            query={queryStr}
            height={ROW.message}
            onChatCreated={chatId => {
              props.onChatClick(chatId)
              props.onExitSearch()
            }}
          />
        )}
        {inviteLink && <InviteLinkItem accountId={accountId} link={queryStr} height={ROW.message} onDone={props.onExitSearch} />}
        <div className="search-result-divider" data-testid="search-divider-messages">
          {messageCountLabel(messages.ids.length, tx)}
        </div>
        <MessageSection {...messages} height={heights.messages} query={queryStr} inChat={false} onClick={props.onMessageClick} />
      </div>
    )
  }

  const activeIndex = activeChatId === null ? -1 : ids.indexOf(activeChatId)
  return (
    <div className="chat-list" ref={wrapper} data-testid="chat-list">
      <VirtualSection
        ids={ids}
        rowHeight={ROW.chat}
        cache={cache}
        label={tx('pref_chats')}
        scrollToIndex={activeIndex}
        multiselectable={selected.size > 1}
        renderRow={(id, i, n) => renderChatRow(id, i, n, activeIndex >= 0 ? id === activeChatId : i === 0)}
      />
    </div>
  )
}

// The section's box as its observer reports it, after layout: the virtualizer's own reads it in
// the commit of the first render, forcing the whole page's layout before the browser's own, and
// the initial rect already renders at least the rows in view.
function observeElementRect(instance: Virtualizer<HTMLDivElement, Element>, cb: (rect: { width: number; height: number }) => void) {
  const el = instance.scrollElement
  if (!el) return
  const observer = new ResizeObserver(() => cb({ width: el.clientWidth, height: el.clientHeight }))
  observer.observe(el, { box: 'content-box' })
  return () => observer.disconnect()
}

function VirtualSection(p: {
  ids: readonly number[]
  rowHeight: number
  /** the section's height; without it the section fills the list */
  height?: number
  cache: { loadMissing: (ids: number[]) => Promise<void> }
  label: string
  scrollToIndex?: number
  multiselectable?: boolean
  renderRow: (id: number, index: number, count: number) => React.ReactNode
}) {
  const scroller = useRef<HTMLDivElement>(null)
  // the box goes to the virtualizer once the first rows are on screen: taking it, the
  // virtualizer scrolls it to its offset and reads its extent, each forcing the page's layout
  const [box, setBox] = useState<HTMLDivElement | null>(null)
  useEffect(() => setBox(scroller.current), [])
  const virtualizer = useVirtualizer({
    count: p.ids.length,
    getScrollElement: () => box,
    estimateSize: () => p.rowHeight,
    overscan: 5,
    // a section that fills the list is at most the window's height: its first pass renders
    // the rows of that much, before anything is measured, and the rows past its end go in
    // the same commit once its box is known
    initialRect: { width: 0, height: p.height ?? window.innerHeight },
    observeElementRect,
  })
  const items = virtualizer.getVirtualItems()
  const visible = items.map(i => p.ids[i.index]).filter(id => id !== undefined)
  // indices shift when the list is filtered: the rows on screen are looked at on every render
  useEffect(() => {
    void p.cache.loadMissing(visible)
  })
  useEffect(() => {
    if (box && p.scrollToIndex !== undefined && p.scrollToIndex >= 0) virtualizer.scrollToIndex(p.scrollToIndex, { align: 'auto' })
  }, [p.scrollToIndex, virtualizer, box])

  // Arrows, Home and End move the focus between the rows, which are a single tab stop; a
  // row out of view is rendered first and takes the focus once it is there.
  const focusIndex = useRef<number | null>(null)
  useFocusHandedOn(scroller, '[role="tab"]')
  const focusRow = () => {
    const index = focusIndex.current
    const row = index === null ? null : scroller.current?.querySelector<HTMLElement>(`[role="tab"][aria-posinset="${index + 1}"]`)
    if (!row) return
    focusIndex.current = null
    row.focus()
  }
  useEffect(focusRow)
  const onKeyDown = (e: React.KeyboardEvent) => {
    const row = (e.target as HTMLElement).closest('[role="tab"]')
    if (e.altKey || e.ctrlKey || e.metaKey || !row) return
    const at = Number(row.getAttribute('aria-posinset')) - 1
    const id = rovingTarget(p.ids, p.ids[at], 'vertical', e.key)
    if (id === 'ignored') return
    e.preventDefault()
    const target = id === null || id === 'not-found' ? -1 : p.ids.indexOf(id)
    if (target < 0 || target === at) return
    focusIndex.current = target
    virtualizer.scrollToIndex(target, { align: 'auto' })
    focusRow()
  }
  return (
    // the rows are the focusable elements; their keys reach the list
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus
    <div
      ref={scroller}
      onKeyDown={onKeyDown}
      className={p.height === undefined ? 'virtual-section fill' : 'virtual-section'}
      style={p.height === undefined ? undefined : { height: p.height }}
      role="tablist"
      aria-orientation="vertical"
      aria-multiselectable={p.multiselectable || undefined}
      aria-label={p.label}
    >
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {items.map(item => (
          <div key={p.ids[item.index]} className="virtual-row" style={{ transform: `translateY(${item.start}px)`, height: p.rowHeight }}>
            {p.renderRow(p.ids[item.index], item.index, p.ids.length)}
          </div>
        ))}
      </div>
    </div>
  )
}

function ContactSection(p: { ids: number[]; cache: ReturnType<typeof useContactCache>; height: number }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  return (
    <VirtualSection
      ids={p.ids}
      rowHeight={ROW.contact}
      height={p.height}
      cache={p.cache}
      label={tx('contacts')}
      renderRow={(id, i, n) => {
        const c = p.cache.contacts.get(id)
        const common = { role: 'tab', 'aria-selected': false, 'aria-setsize': n, 'aria-posinset': i + 1, tabIndex: i === 0 ? 0 : -1, 'data-contact-id': id } as const
        if (!c) return <button type="button" {...common} className="chat-list-item skeleton" aria-label="" />
        return (
          <button type="button" {...common} className="chat-list-item contact-search-result" onClick={() => openDialog(ViewProfile, { contactId: id })}>
            <ContactRowContent contact={c} />
          </button>
        )
      }}
    />
  )
}

function MessageSection(p: {
  ids: number[]
  results: ReadonlyMap<number, MessageSearchResult>
  load: (ids: number[]) => Promise<void>
  height: number
  query: string
  inChat: boolean
  onClick: (chatId: ChatId, msgId: MsgId) => void
}) {
  const tx = useTranslationFunction()
  return (
    <VirtualSection
      ids={p.ids}
      rowHeight={ROW.message}
      height={p.height}
      cache={{ loadMissing: p.load }}
      label={tx('messages')}
      renderRow={(id, i, n) => {
        const r = p.results.get(id)
        if (!r) return <div className="chat-list-item skeleton" role="tab" aria-selected={false} aria-setsize={n} aria-posinset={i + 1} />
        const ex = searchExcerpt(r.message, p.query)
        const author = <Avatar avatarPath={r.authorProfileImage} color={r.authorColor} displayName={r.authorName} className={p.inChat ? undefined : 'small'} />
        // in a one-to-one chat the chat's picture is the other author's already
        const withAuthor = !p.inChat && (r.chatType !== 'Single' || r.authorId === C_SELF)
        return (
          <button type="button" role="tab" aria-selected={false} aria-setsize={n} aria-posinset={i + 1} tabIndex={i === 0 ? 0 : -1} className="chat-list-item message-search-result" onClick={() => p.onClick(r.chatId, r.id)}>
            <div className="avatars">
              {p.inChat ? author : <Avatar avatarPath={r.chatProfileImage} color={r.chatColor} displayName={r.chatName} />}
              {withAuthor && author}
            </div>
            <div className="content">
              <div className="header">
                <ShownName className="name" name={p.inChat ? r.authorName : r.chatName} />
                <span className="timestamp">{shortTimestamp(r.timestamp * 1000)}</span>
              </div>
              {!p.inChat && (
                <div className="author">
                  <ShownName className="author-name" name={r.authorName} />
                  {r.isChatContactRequest && <span className="label">{tx('chat_request_label')}</span>}
                  {r.isChatArchived && <span className="label">{tx('chat_archived_label')}</span>}
                </div>
              )}
              <div className="summary">
                {ex.before}
                <b>{ex.match}</b>
                {ex.after}
              </div>
            </div>
          </button>
        )
      }}
    />
  )
}
