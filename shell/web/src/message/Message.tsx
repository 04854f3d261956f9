import React, { useLayoutEffect, useRef, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { FullChat, Message as MessageRecord, MessageQuote, AccountId } from '../backend/generated'
import { useContextMenuOpener, type MenuItems } from '../components/ContextMenu'
import { useDialog } from '../components/DialogStack'
import { InvalidUnencryptedMailDialog, ProtectionEnabledDialog, ViewProfile } from '../dialogs'
import FullscreenMedia, { NeighboringMediaMode } from '../dialogs/FullscreenMedia'
import Icon from '../components/Icon'
import { useRovingTabindex } from '../components/RovingTabindex'
import { requestJump } from '../chat/ChatContext'
import { Avatar } from '../components/shared'
import { Timestamp } from '../contacts/Timestamp'
import { usePrivateReply } from '../composer/draftRequest'
import { useTranslationFunction } from '../i18n'
import { Attachment } from './Attachment'
import { VCardComponent } from './VcardCard'
import { isDisplayableByFullscreenMedia, isGenericAttachment, isImage, isVideo } from './attachmentRules'
import { MessageBody } from './MessageBody'
import { useWebxdcInfo } from './data'
import {
  confirmDeleteMessage,
  downloadFullMessage,
  enterEditMessageMode,
  onDownload,
  openAttachmentInShell,
  openForwardDialog,
  openMessageHTML,
  openMessageInfo,
  openWebxdc,
  setQuoteInDraft,
} from './messageFunctions'
import { Reactions, showReactionsUi, useReactionsBar } from './Reactions'
import { C_SELF, DELIVERY_STATUS_LABEL, direction as directionOf, isMessageEditable, mapCoreMsgStatus2String } from './status'
import { ShownName } from '../components/ShownName'
import { withoutBidiControls } from './bidi'
import { C } from '../backend/actions'
import { services } from '../services'

const log = getLogger('renderer/message/Message')

export type ConversationType = { hasMultipleParticipants: boolean; isDeviceChat: boolean; chatType: string }

export const isMediaWithoutText = (mime: string | null, hasText: boolean, viewType: string) =>
  viewType === 'Sticker' || (!hasText && (isImage(mime) || isVideo(mime)))

// the states of a message not yet fully here; a newer core may send others, which add nothing
const PARTLY_DOWNLOADED: ReadonlySet<string> = new Set(['Available', 'Failure', 'InProgress', 'Undecipherable'])

const authorName = (m: Pick<MessageRecord, 'overrideSenderName' | 'sender'>) => (m.overrideSenderName ? '~' + m.overrideSenderName : m.sender.displayName)

function useColor(ref: React.RefObject<HTMLElement | null>, name: string, color: string | undefined) {
  useLayoutEffect(() => {
    if (ref.current && color) ref.current.style.setProperty(name, color)
  }, [ref, name, color])
}

function ColoredName({ name, color, onClick, tabIndex, className }: { name: string; color: string; onClick?: () => void; tabIndex: number; className: string }) {
  const ref = useRef<HTMLButtonElement>(null)
  useColor(ref, '--author-color', color)
  return (
    <button ref={ref} type="button" className={className} onClick={onClick} tabIndex={tabIndex}>
      {withoutBidiControls(name)}
    </button>
  )
}

export function Quote({ accountId, quote, msgParentId, isEditMessage, tabIndex }: { accountId: AccountId; quote: MessageQuote; msgParentId?: number; isEditMessage?: boolean; tabIndex: number }) {
  const tx = useTranslationFunction()
  const ref = useRef<HTMLButtonElement>(null)
  const withMessage = quote.kind === 'WithMessage' ? quote : null
  useColor(ref, '--quote-color', withMessage && !withMessage.isForwarded ? withMessage.authorDisplayColor : undefined)
  const onClick = withMessage
    ? () =>
        requestJump({
          accountId,
          chatId: withMessage.chatId ?? services.selectedChatId!,
          jumpToMessageArgs: { msgId: withMessage.messageId, highlight: true, focus: true, addMessageIdToStack: msgParentId, scrollIntoViewArg: 'nearest' },
        })
    : undefined
  const author = isEditMessage
    ? tx('edit_message')
    : withMessage
      ? withMessage.isForwarded
        ? tx('forwarded_by', withMessage.overrideSenderName ? '~' + withMessage.overrideSenderName : withMessage.authorDisplayName)
        : withMessage.overrideSenderName
          ? '~' + withMessage.overrideSenderName
          : withMessage.authorDisplayName
      : null
  const content = (
    <>
      <div className="quote-text">
        {author && <ShownName className="quote-author" name={author} />}
        <span className="quoted-text">
          <MessageBody text={quote.text.slice(0, 3000)} disableJumbomoji nonInteractiveContent />
        </span>
      </div>
      {withMessage?.image && <img className="quoted-image" src={runtime.transformBlobURL(withMessage.image)} alt="" />}
    </>
  )
  return onClick ? (
    <button ref={ref} type="button" className={'quote' + (withMessage ? ' has-message' : '')} onClick={onClick} tabIndex={tabIndex} data-testid="quote">
      {content}
    </button>
  ) : (
    <div className="quote" data-testid="quote">
      {content}
    </div>
  )
}

function MessageMetaData({ message, onOpenInfo, tabIndex }: { message: MessageRecord; onOpenInfo: () => void; tabIndex: number }) {
  const tx = useTranslationFunction()
  const direction = directionOf(message)
  const status = message.error ? 'error' : mapCoreMsgStatus2String(message.state)
  return (
    <div className="metadata">
      {!message.showPadlock && message.downloadState === 'Done' && (
        <span className="email-icon" aria-label={tx('email')} aria-hidden="true">
          <Icon icon="email" size={12} />
        </span>
      )}
      {(message.savedMessageId || message.originalMsgId) && (
        <span className="saved-icon" role="img" aria-label={tx('saved')}>
          <Icon icon="bookmark-filled" size={12} />
        </span>
      )}
      {message.hasLocation && <Icon icon="map" size={12} />}
      {message.isEdited && <span className="edited">{tx('edited')}</span>}
      <Timestamp timestamp={message.timestamp * 1000} extended module="date" direction={direction} />
      {(direction === 'outgoing' || message.error) && status !== '' && (
        <span className={'status-icon ' + status} data-testid="status-icon" data-status={status}>
          <span className="visually-hidden">{tx(DELIVERY_STATUS_LABEL[status] ?? 'a11y_delivery_status_read')}</span>
        </span>
      )}
      {message.error && (
        <button type="button" className="error-details" onClick={onOpenInfo} tabIndex={tabIndex} data-testid="error-details">
          <span className="visually-hidden">{tx('menu_message_details')}</span>!
        </button>
      )}
    </div>
  )
}

export default function Message({ accountId, chat, message, conversationType }: { accountId: AccountId; chat: FullChat; message: MessageRecord; conversationType: ConversationType }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const openMenu = useContextMenuOpener()
  const reactionsBar = useReactionsBar()
  const rovingRef = useRef<HTMLDivElement>(null)
  const roving = useRovingTabindex(rovingRef)
  const tabIndex = roving.tabIndex
  const containerRef = useRef<HTMLDivElement>(null)
  const [messageWidth, setMessageWidth] = useState(450)
  const [undecodableFile, setUndecodableFile] = useState<string | null>(null)
  const direction = directionOf(message)
  const status = message.error ? 'error' : mapCoreMsgStatus2String(message.state)
  useColor(containerRef, '--sender-color', message.sender.color)

  // the width is for the reactions row alone: a bubble without reactions is not measured, which
  // would lay out the list and render every bubble of a newly opened chat a second time; one
  // with them is measured before it is painted, so that its row is never shown for another width
  const hasReactions = Boolean(message.reactions && message.reactions.reactions.length > 0)
  useLayoutEffect(() => {
    if (!hasReactions) return
    const measure = () => {
      const el = containerRef.current
      if (!el) return
      const imageLike = message.file && isImage(message.fileMime)
      setMessageWidth(imageLike || window.innerWidth < 900 ? el.clientWidth : 450)
    }
    measure()
    window.addEventListener('resize', measure)
    return () => window.removeEventListener('resize', measure)
  }, [hasReactions, message.file, message.fileMime])

  const privateReply = usePrivateReply()
  const openApp = () => void openWebxdc(accountId, message).catch(error => log.error('open app', error))
  const openFile = () => void openAttachmentInShell(message, openDialog, tx).catch(error => log.error('open attachment', error))
  const openFullscreen = () => openDialog(FullscreenMedia, { msg: message, neighboringMedia: NeighboringMediaMode.Chat })
  const openProfile = () => {
    if (message.fromId !== C_SELF) openDialog(ViewProfile, { contactId: message.fromId })
  }

  const menuItems = (event: React.MouseEvent | { target: EventTarget | null; clientX: number; clientY: number }): MenuItems => {
    const target = event.target as HTMLElement | null
    const anchor = target?.closest?.('a')
    const isLink = !!anchor && !anchor.hasAttribute('x-not-a-link')
    const email = anchor?.getAttribute('x-target-email')
    const link = isLink ? (anchor!.getAttribute('x-target-url') ?? anchor!.href) : null
    const selection = window.getSelection()?.toString() ?? ''
    const isSaved = !!message.savedMessageId
    const position = { x: event.clientX, y: event.clientY }
    return [
      chat.canSend && !message.isInfo && { label: tx('notify_reply_button'), action: () => setQuoteInDraft(message) },
      (chat.chatType === 'Group' || chat.chatType === 'InBroadcast') && !message.isInfo && message.fromId > C.CONTACT_ID_LAST_SPECIAL && { label: tx('reply_privately'), action: () => void privateReply(accountId, message).catch(error => log.error('reply privately', error)) },
      { label: tx('forward'), action: () => openForwardDialog(openDialog, message) },
      !chat.isSelfTalk && !isSaved && !message.isInfo && { label: tx('save_message'), action: () => void BackendRemote.rpc.saveMsgs(accountId, [message.id]) },
      isSaved && { label: tx('unsave'), action: () => void BackendRemote.rpc.deleteMessages(accountId, [message.savedMessageId!]) },
      showReactionsUi(message, chat) && {
        label: tx('react'),
        action: (e: React.MouseEvent | React.KeyboardEvent) => {
          const m = e as React.MouseEvent
          const p = m.clientX || m.clientY ? { x: m.clientX, y: m.clientY } : position
          reactionsBar.showReactionsBar({ messageId: message.id, reactions: message.reactions, ...p })
        },
      },
      isMessageEditable(message, chat) && { label: tx('global_menu_edit_desktop'), action: () => enterEditMessageMode(message) },
      { type: 'separator' },
      !!message.file && { label: tx('menu_export_attachment'), action: () => void onDownload(message) },
      !!link && { label: tx('menu_copy_link_to_clipboard'), action: () => void runtime.writeClipboardText(link) },
      !!message.text &&
        message.viewType !== 'Sticker' && {
          label: tx(selection ? 'menu_copy_selection_to_clipboard' : email ? 'menu_copy_email_to_clipboard' : 'menu_copy_text_to_clipboard'),
          action: () => void runtime.writeClipboardText(selection || email || message.text),
        },
      !!message.file && message.viewType === 'Image' && { label: tx('menu_copy_image_to_clipboard'), action: () => void runtime.writeClipboardImage(message.file!) },
      !!message.file && message.viewType !== 'Webxdc' && isGenericAttachment(message.fileMime) && { label: tx('open_attachment'), action: openFile },
      message.viewType === 'Sticker' && { label: tx('add_to_sticker_collection'), action: () => void BackendRemote.rpc.miscSaveSticker(accountId, message.id, tx('saved')).catch(error => log.error('save sticker', error)) },
      message.fromId === C_SELF && message.viewType !== 'Call' && { label: tx('resend'), action: () => void BackendRemote.rpc.resendMessages(accountId, [message.id]) },
      message.systemMessageType === 'WebxdcInfoMessage' &&
        !!message.parentId && {
          label: tx('show_app_in_chat'),
          action: () =>
            requestJump({ accountId, chatId: chat.id, jumpToMessageArgs: { msgId: message.parentId!, highlight: true, focus: true, addMessageIdToStack: message.id, scrollIntoViewArg: 'center' } }),
        },
      { label: tx('info'), action: () => openMessageInfo(openDialog, message) },
      { type: 'separator' },
      { label: tx('delete_message_desktop'), action: () => confirmDeleteMessage(openDialog, accountId, message, chat) },
    ]
  }

  const showMenu = (event: React.MouseEvent) => {
    event.preventDefault()
    void openMenu({ x: event.clientX, y: event.clientY }, menuItems(event), { ariaLabel: tx('a11y_message_context_menu_btn_label') })
  }
  const onKeyDown = (event: React.KeyboardEvent) => {
    const target = event.target as HTMLElement
    // the player keeps its arrow keys for seeking and volume
    if ((target.tagName === 'AUDIO' || target.tagName === 'VIDEO') && event.key.startsWith('Arrow')) return
    if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      event.preventDefault()
      const rect = (containerRef.current ?? target).getBoundingClientRect()
      void openMenu({ x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 }, menuItems({ target, clientX: rect.left, clientY: rect.top }), {
        ariaLabel: tx('a11y_message_context_menu_btn_label'),
      })
      return
    }
    if (target === rovingRef.current) roving.onKeydown(event)
    else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      rovingRef.current?.focus()
      roving.onKeydown(event)
    }
  }

  if (message.isInfo) {
    const t = message.systemMessageType
    const interactive = (t === 'WebxdcInfoMessage' && !!message.parentId) || !!message.infoContactId || t === 'ChatProtectionEnabled' || t === 'ChatE2ee' || t === 'InvalidUnencryptedMail'
    const onClick = () => {
      if (t === 'WebxdcInfoMessage' && message.parentId) openApp()
      else if (message.infoContactId) {
        if (message.infoContactId !== C_SELF) openDialog(ViewProfile, { contactId: message.infoContactId })
      } else if (t === 'ChatProtectionEnabled' || t === 'ChatE2ee') openDialog(ProtectionEnabledDialog, {})
      else if (t === 'InvalidUnencryptedMail') openDialog(InvalidUnencryptedMailDialog, {})
    }
    const body = (
      <>
        {t === 'WebxdcInfoMessage' && message.parentId && <img className="webxdc-icon" src={runtime.getWebxdcIconURL(accountId, message.parentId)} alt="" />}
        <MessageBody text={message.text} tabIndex={tabIndex} />
        {direction === 'outgoing' && (status === 'sending' || status === 'error') && (
          <span className={'status-icon ' + status} role="img" aria-label={tx(DELIVERY_STATUS_LABEL[status] ?? 'a11y_delivery_status_read')} />
        )}
      </>
    )
    return (
      // the list moves the focus between messages; each message is one stop of it
      // eslint-disable-next-line jsx-a11y/no-static-element-interactions
      <div
        ref={rovingRef}
        className={'info-message roving-tabindex ' + roving.className}
        tabIndex={tabIndex}
        onFocus={roving.setAsActiveElement}
        onKeyDown={onKeyDown}
        onContextMenu={showMenu}
        data-testid="info-message"
      >
        {interactive ? (
          <button type="button" className="bubble" onClick={onClick} tabIndex={tabIndex}>
            {body}
          </button>
        ) : (
          <div className="bubble">{body}</div>
        )}
      </div>
    )
  }

  const showAuthor = conversationType.hasMultipleParticipants || !!message.overrideSenderName || !!message.originalMsgId || chat.isSelfTalk
  const showAvatar = direction === 'incoming' && showAuthor
  const hasText = message.text !== ''
  // a file sent as a picture whose bytes are none: shown in a bubble as the file it is, to
  // open in the system, in place of an empty frame
  const undecodable = undecodableFile !== null && undecodableFile === message.file
  const mediaOnly = !undecodable && isMediaWithoutText(message.fileMime, hasText, message.viewType)
  const classes = [
    'message',
    direction,
    message.viewType === 'Sticker' && !undecodable && 'type-sticker',
    status === 'error' && 'error',
    message.isForwarded && 'forwarded',
    message.hasHtml && 'has-html',
    message.reactions && message.reactions.reactions.length > 0 && 'has-reactions',
    !showAuthor && 'no-author',
  ]
    .filter(Boolean)
    .join(' ')

  return (
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <div
      ref={rovingRef}
      className={classes + ' roving-tabindex ' + roving.className}
      tabIndex={tabIndex}
      onFocus={roving.setAsActiveElement}
      onKeyDown={onKeyDown}
      onContextMenu={showMenu}
      data-testid="message"
      data-direction={direction}
    >
      {showAvatar && (
        <div className="author-avatar">
          <Avatar avatarPath={message.sender.profileImage} color={message.sender.color} displayName={message.sender.displayName} address={message.sender.address} onClick={openProfile} />
        </div>
      )}
      <div ref={containerRef} className={'msg-container' + (mediaOnly ? ' media-only' : '')}>
        {message.isForwarded ? (
          <div className="forwarded-indicator">
            {conversationType.hasMultipleParticipants && direction === 'incoming' ? (
              <>
                {tx('forwarded_by', '\u0000').split('\u0000')[0]}
                <ColoredName name={authorName(message)} color={message.sender.color} onClick={openProfile} tabIndex={tabIndex} className="forwarded-by" />
              </>
            ) : (
              tx('forwarded_message')
            )}
          </div>
        ) : (
          showAuthor &&
          !(direction === 'outgoing' && !message.overrideSenderName) && (
            <ColoredName name={authorName(message)} color={message.sender.color} onClick={openProfile} tabIndex={tabIndex} className="author" />
          )
        )}
        {message.quote && <Quote accountId={accountId} quote={message.quote} msgParentId={message.id} tabIndex={tabIndex} />}
        {message.file && message.viewType !== 'Webxdc' && message.viewType !== 'Vcard' && (
          <Attachment
            message={message}
            hasCaption={hasText}
            tabIndex={tabIndex}
            onOpenFullscreen={isDisplayableByFullscreenMedia(message.fileMime) ? openFullscreen : openFile}
            onOpenFile={openFile}
            undecodable={undecodable}
            onUndecodable={() => setUndecodableFile(message.file)}
          />
        )}
        {message.viewType === 'Webxdc' && <WebxdcCard accountId={accountId} message={message} tabIndex={tabIndex} />}
        {message.viewType === 'Vcard' && message.vcardContact && <VCardComponent accountId={accountId} message={{ file: message.file, vcardContact: message.vcardContact }} tabIndex={tabIndex} />}
        {hasText && (
          <div dir="auto" className="text" data-testid="message-text">
            <MessageBody text={message.text} tabIndex={tabIndex} />
            {PARTLY_DOWNLOADED.has(message.downloadState) && (
              <>
                {' - '}
                {message.downloadState === 'Failure' && tx('download_failed')}
                {message.downloadState === 'InProgress' && tx('downloading')}
                {(message.downloadState === 'Failure' || message.downloadState === 'Available') && (
                  <button type="button" className="download-button" tabIndex={tabIndex} onClick={() => void downloadFullMessage(accountId, message.id)}>
                    {tx('download')}
                  </button>
                )}
              </>
            )}
          </div>
        )}
        {message.hasHtml && (
          <button type="button" className="show-html" tabIndex={tabIndex} onClick={() => void openMessageHTML(accountId, message.id).catch(error => log.error('open html', error))}>
            {tx('show_full_message')}
          </button>
        )}
        <footer className={'message-footer' + (mediaOnly ? ' media-only' : '')} aria-live="polite">
          {message.reactions && message.reactions.reactions.length > 0 && <Reactions reactions={message.reactions} tabIndex={tabIndex} messageWidth={messageWidth} />}
          <MessageMetaData message={message} onOpenInfo={() => openMessageInfo(openDialog, message)} tabIndex={tabIndex} />
        </footer>
      </div>
      <div className="message-shortcuts">
        {showReactionsUi(message, chat) && (
          <button
            type="button"
            className="shortcut react"
            tabIndex={tabIndex}
            aria-label={tx('react')}
            data-testid="react-button"
            onClick={e => {
              const rect = (e.currentTarget as HTMLElement).getBoundingClientRect()
              reactionsBar.showReactionsBar({ messageId: message.id, reactions: message.reactions, x: rect.left, y: rect.top })
            }}
          >
            <Icon icon="reaction" size={16} />
          </button>
        )}
        <button type="button" className="shortcut menu" tabIndex={tabIndex} aria-label={tx('a11y_message_context_menu_btn_label')} onClick={showMenu} data-testid="message-menu-button">
          <Icon icon="more_vert" size={16} />
        </button>
      </div>
    </div>
  )
}

function WebxdcCard({ accountId, message, tabIndex }: { accountId: AccountId; message: MessageRecord; tabIndex: number }) {
  const tx = useTranslationFunction()
  const info = useWebxdcInfo(accountId, message.id)
  const name = info === null ? 'Loading...' : info === 'error' ? 'INFO MISSING!' : info.name
  const summary = info === null ? '' : info === 'error' ? 'INFO MISSING!' : info.summary
  const documentName = info && info !== 'error' ? info.document : ''
  const openApp = () => void openWebxdc(accountId, message, info && info !== 'error' ? info : undefined).catch(error => log.error('open app', error))
  return (
    <div className="webxdc" data-testid="webxdc-card">
      {/* the button below is the tab stop; the icon is a second, larger target for the pointer */}
      <button type="button" className="webxdc-icon-button" tabIndex={-1} onClick={openApp}>
        <img className="webxdc-icon" src={runtime.getWebxdcIconURL(accountId, message.id)} alt={'icon of ' + name} />
      </button>
      <div className="name" title={(documentName ? documentName + ' \n' : '') + name}>
        {documentName ? <><ShownName name={documentName} />{' - '}</> : ''}
        <ShownName name={name} />
      </div>
      <div className="summary">{summary}</div>
      <button type="button" className="av-button primary" tabIndex={tabIndex} onClick={openApp}>
        {tx('start_app')}
      </button>
    </div>
  )
}
