import React, { useEffect, useRef, useState } from 'react'
import { useVirtualizer } from '@tanstack/react-virtual'
import { useTranslationFunction } from '../i18n'
import { useChatList, useChatRows } from '../chat-list/useChatList'
import { ChatListItem } from '../chat-list/ChatListItem'
import { DialogBody, DialogContent, DialogWithHeader, autofocusField, type DialogProps } from '../components/Dialog'
import type { AccountId, ChatId } from '../backend/generated'
import { useServices } from '../services'

/** Chat list flags of the pickers. */
export const LIST_FLAGS = { forForwarding: 8, noSpecials: 2 } as const

const ROW_HEIGHT = 64
// the list's height at most (bundle.css shrinks it to leave the header and footer on a small window)
const LIST_HEIGHT = 400

export function rowHeight(): number {
  const v = parseInt(getComputedStyle(document.documentElement).getPropertyValue('--SPECIAL-chatlist-item-chat-height'), 10)
  return Number.isFinite(v) && v > 0 ? v : ROW_HEIGHT
}

/** Picks one chat of the list for `listFlags`, searchable; rows load as they scroll into view. */
export default function SelectChat({
  headerTitle,
  onChatClick,
  listFlags,
  footer,
  onClose,
  dataTestid,
}: { headerTitle: string; onChatClick: (chatId: ChatId) => void; listFlags: number; footer?: React.ReactNode } & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = useServices().selectedAccountId!
  const [query, setQuery] = useState('')
  const ids = useChatList(accountId, listFlags, query)
  const scroller = useRef<HTMLDivElement>(null)
  const [height] = useState(rowHeight)
  return (
    <DialogWithHeader title={headerTitle} onClose={onClose} dataTestid={dataTestid ?? 'select-chat-dialog'}>
      <DialogBody>
        <DialogContent>
          <input
            type="search"
            className="select-chat-search av-search-field"
            placeholder={tx('search')}
            aria-label={tx('search')}
            value={query}
            // the picker is used by typing first
            ref={autofocusField}
            onChange={e => setQuery(e.target.value)}
            data-testid="select-chat-search"
          />
          <div ref={scroller} className="select-chat-list" role="tablist" aria-orientation="vertical" aria-label={tx('pref_chats')}>
            {query !== '' && ids.length === 0 && <p className="select-chat-empty">{tx('search_no_result_for_x', query)}</p>}
            <VirtualChatRows accountId={accountId} ids={ids} scroller={scroller} rowHeight={height} viewportHeight={LIST_HEIGHT} onChatClick={onChatClick} />
          </div>
          {footer}
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}

/** The rows of a chat list inside `scroller`; rows load as they scroll into view. */
export function VirtualChatRows({
  accountId,
  ids,
  scroller,
  rowHeight: height,
  viewportHeight,
  onChatClick,
}: {
  accountId: AccountId
  ids: number[]
  scroller: React.RefObject<HTMLDivElement | null>
  rowHeight: number
  viewportHeight: number
  onChatClick: (chatId: ChatId) => void
}) {
  const { cache } = useChatRows(accountId, ids)
  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => height,
    overscan: 5,
    initialRect: { width: 0, height: viewportHeight },
  })
  const items = virtualizer.getVirtualItems()
  useEffect(() => {
    void cache.loadMissing(items.map(i => ids[i.index]).filter(id => id !== undefined))
  })
  return (
    <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
      {items.map(item => {
        const chatId = ids[item.index]
        return (
          <div key={chatId} className="virtual-row" style={{ transform: `translateY(${item.start}px)`, height }}>
            <ChatListItem
              accountId={accountId}
              row={cache.rows.get(chatId)}
              chatId={chatId}
              selected={false}
              active={item.index === 0}
              menuOpen={false}
              index={item.index}
              count={ids.length}
              onClick={() => onChatClick(chatId)}
              onContextMenu={() => {}}
              onFocus={() => {}}
            />
          </div>
        )
      })}
    </div>
  )
}
