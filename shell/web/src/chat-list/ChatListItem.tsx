import React from 'react'
import { runtime } from '../../runtime/runtime'
import type { ChatListItemFetchResult, AccountId, ChatId, MsgId } from '../backend/generated'
import { Avatar } from '../components/shared'
import Icon from '../components/Icon'
import { useTranslationFunction } from '../i18n'
import { withoutBidiControls } from '../message/bidi'
import { mapCoreMsgStatus2String } from '../message/status'
import { shortTimestamp } from './time'
import { ShownName } from '../components/ShownName'

const DRAFT_STATUS = 19
// what the core puts in place of a picture when the last message is an app: its icon
const APP_ICON_MARKER = 'webxdc-icon://last-msg-id'

function summaryThumbnailURL(accountId: AccountId, image: string | null, lastMessageId: MsgId | null): string | null {
  if (!image) return null
  if (image === APP_ICON_MARKER) return lastMessageId ? runtime.getWebxdcIconURL(accountId, lastMessageId) : null
  return runtime.transformBlobURL(image)
}
// the outgoing states, by the names the bubble's status icons are drawn with
const SHOWN_STATUS = ['sending', 'delivered', 'read', 'error']

type Props = {
  accountId: AccountId
  row: ChatListItemFetchResult | undefined
  chatId: ChatId
  selected: boolean
  active: boolean
  menuOpen: boolean
  index: number
  count: number
  /** handlers shared by all rows, told the row's chat, so that a row renders only when its own props change */
  onClick: (e: React.MouseEvent, chatId: ChatId) => void
  onContextMenu: (e: React.MouseEvent, chatId: ChatId) => void
  onFocus?: () => void
}

export const ChatListItem = React.memo(function ChatListItem(p: Props) {
  const tx = useTranslationFunction()
  const { row } = p
  const common = {
    role: 'tab',
    'aria-selected': p.selected,
    'aria-setsize': p.count,
    'aria-posinset': p.index + 1,
    tabIndex: p.active ? 0 : -1,
    onClick: (e: React.MouseEvent) => p.onClick(e, p.chatId),
    onContextMenu: (e: React.MouseEvent) => p.onContextMenu(e, p.chatId),
    onFocus: p.onFocus,
    'data-chat-id': p.chatId,
  } as const
  if (!row) return <button type="button" {...common} className="chat-list-item skeleton" aria-label="" />
  if (row.kind === 'Error') {
    return (
      <button type="button" {...common} className="chat-list-item error" title={row.error}>
        <Avatar avatarPath={null} color="#f44336" displayName="E" />
        <div className="content">
          <div className="header">
            <span className="name">Error Loading Chat {row.id}</span>
          </div>
          <div className="summary">{row.error}</div>
        </div>
      </button>
    )
  }
  if (row.kind === 'ArchiveLink') {
    return (
      <button type="button" {...common} className="chat-list-item archive-link">
        <div className="archive-icon" aria-hidden="true">
          <Icon icon="icon-archive" size={24} />
        </div>
        <div className="content">
          <div className="header">
            <span className="name">{tx('chat_archived_chats_title')}</span>
          </div>
        </div>
        {row.freshMessageCounter > 0 && <span className="fresh-message-counter">{row.freshMessageCounter}</span>}
      </button>
    )
  }
  const classes = [
    'chat-list-item',
    row.freshMessageCounter > 0 && 'has-unread',
    row.isContactRequest && 'is-contact-request',
    row.isPinned && 'pinned',
    row.isMuted && 'muted',
    p.selected && 'selected',
    p.menuOpen && 'context-menu-active',
  ]
    .filter(Boolean)
    .join(' ')
  const status = mapCoreMsgStatus2String(row.summaryStatus)
  const thumbnail = summaryThumbnailURL(p.accountId, row.summaryPreviewImage, row.lastMessageId)
  const showStatus = SHOWN_STATUS.includes(status) && !row.isArchived && !row.isContactRequest
  return (
    <button type="button" {...common} className={classes}>
      <Avatar avatarPath={row.avatarPath} color={row.color} displayName={row.name} wasSeenRecently={row.wasSeenRecently} />
      <div className="content">
        <div className="header">
          <ShownName className="name" name={row.name} />
          {row.isMuted && (
            <span className="mute-icon" aria-label={tx('mute')} role="img">
              <Icon icon="audio-muted" size={14} />
            </span>
          )}
          {row.lastUpdated ? <span className="timestamp">{shortTimestamp(row.lastUpdated)}</span> : null}
          {row.isPinned && (
            <span className="pin-icon" aria-label={tx('pin')} role="img">
              <Icon icon="pin" size={14} />
            </span>
          )}
        </div>
        <div className="summary">
          {/* the core writes file names of others into the summary: a direction control there would turn the line around */}
          {row.summaryText1 && <ShownName className={row.summaryStatus === DRAFT_STATUS ? 'summary-prefix draft' : 'summary-prefix'} name={row.summaryText1}>: </ShownName>}
          {thumbnail && <img className="summary-thumbnail" src={thumbnail} alt="" data-testid="summary-thumbnail" />}
          <span className="summary-text">{withoutBidiControls(row.summaryText2)}</span>
          {row.isContactRequest && <span className="label">{tx('chat_request_label')}</span>}
          {row.isArchived && <span className="label">{tx('chat_archived_label')}</span>}
          {showStatus && <span className={'status-icon ' + status} aria-hidden="true" />}
          {!row.isContactRequest && row.freshMessageCounter > 0 && (
            <span className="fresh-message-counter" aria-label={tx('chat_n_new_messages', String(row.freshMessageCounter), { quantity: row.freshMessageCounter })}>
              {row.freshMessageCounter}
            </span>
          )}
        </div>
      </div>
    </button>
  )
})
