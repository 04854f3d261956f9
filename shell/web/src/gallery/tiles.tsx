// The gallery's tiles: one per message, focusable among each other, each with its menu.
import React, { useRef, useState } from 'react'
import { filesize } from 'filesize'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { truncateText } from '../../shared/util'
import { BackendRemote } from '../backend-com'
import type { Message, MessageLoadResult, AccountId, MsgId } from '../backend/generated'
import { useContextMenuOpener, type MenuItems } from '../components/ContextMenu'
import { mouseEventToPosition } from '../components/ContextMenu/placement'
import { useDialog } from '../components/DialogStack'
import { useRovingTabindex } from '../components/RovingTabindex'
import { Timestamp } from '../contacts'
import { useTranslationFunction } from '../i18n'
import { AudioPlayer, VideoPlayer } from '../message/Attachment'
import { getExtension, isAudio, isImage, isVideo } from '../message/attachmentRules'
import { withoutBidiControls } from '../message/bidi'
import { confirmDeleteMessage, confirmDialog, onDownload, openAttachmentInShell, openMessageInfo, openWebxdc } from '../message/messageFunctions'
import { findInName } from './fileSearch'
import { ShownName } from '../components/ShownName'
import { useAppTileInfo } from './data'

const log = getLogger('renderer/gallery/tiles')

export type TileProps = {
  accountId: AccountId
  load: MessageLoadResult
  /** images and videos: open the full-screen viewer */
  onOpenFullscreen?: (message: Message) => void
  onShowInChat: (message: Message) => void
  /** file rows: the search text to highlight */
  query?: string
}

// the viewer and the app shell show these themselves; only other files go to the system
const NOT_OPENED_IN_SYSTEM = new Set(['Gif', 'Image', 'Video', 'Audio', 'Voice', 'Webxdc'])

function useTile(p: TileProps, msgId: MsgId) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const openMenu = useContextMenuOpener()
  const ref = useRef<HTMLElement | null>(null)
  const roving = useRovingTabindex(ref)
  const { accountId, load } = p

  const openFile = (m: Message) => void openAttachmentInShell(m, openDialog, tx).catch(error => log.error('open attachment', error))
  const items = (): MenuItems => {
    if (load.kind !== 'message') {
      return [
        {
          label: tx('delete'),
          action: async () => {
            if (await confirmDialog(openDialog, tx('ask_delete_message'), tx('delete'), true)) {
              await BackendRemote.rpc.deleteMessages(accountId, [msgId])
            }
          },
        },
      ]
    }
    const m = load
    return [
      !NOT_OPENED_IN_SYSTEM.has(m.viewType) && { label: tx('open'), action: () => openFile(m) },
      m.viewType === 'Webxdc' && { label: tx('start_app'), action: () => void openWebxdc(accountId, m).catch(error => log.error('open app', error)) },
      { label: tx('menu_export_attachment'), action: () => void onDownload(m).catch(error => log.error('export attachment', error)) },
      m.viewType === 'Image' && !!m.file && { label: tx('menu_copy_image_to_clipboard'), action: () => void runtime.writeClipboardImage(m.file!) },
      { label: tx('show_in_chat'), action: () => p.onShowInChat(m) },
      { label: tx('info'), action: () => openMessageInfo(openDialog, m) },
      {
        label: tx('delete'),
        action: () =>
          void BackendRemote.rpc.getFullChatById(accountId, m.chatId).then(
            chat => confirmDeleteMessage(openDialog, accountId, m, chat),
            error => log.error('delete from the gallery: chat not loaded', error),
          ),
      },
    ]
  }
  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault()
    void openMenu(mouseEventToPosition(event), items(), { ariaLabel: tx('a11y_message_context_menu_btn_label') })
  }
  const common = {
    ref: (el: HTMLElement | null) => void (ref.current = el),
    tabIndex: roving.tabIndex,
    onFocus: roving.setAsActiveElement,
    onContextMenu,
  }
  return { tx, roving, common, openFile }
}

const tileClass = (kind: string, roving: string, extra = '') => ['gallery-tile', kind, roving, extra].filter(Boolean).join(' ')

function FailedTile({ p, kind, msgId }: { p: TileProps; kind: string; msgId: MsgId }) {
  const { tx, roving, common } = useTile(p, msgId)
  const error = p.load.kind === 'loadingError' ? p.load.error : ''
  return (
    <button type="button" {...common} onKeyDown={roving.onKeydown} className={tileClass(kind, roving.className, 'failed')} title={error} data-message-id={msgId} data-testid="gallery-tile-failed">
      {kind === 'audio' ? (
        <>
          <span className="heading">?</span>
          <span>? Error ?</span>
        </>
      ) : kind === 'file' ? (
        <>
          <span className="file-icon">?</span>
          <span className="name">{tx('attachment_failed_to_load')}</span>
          <span className="size">?</span>
          <span className="date">?</span>
        </>
      ) : (
        tx('attachment_failed_to_load')
      )}
    </button>
  )
}

/** A picture or a film: a click shows it over the whole window, unless it cannot be shown. */
function VisualTile({ p, video }: { p: TileProps & { load: Message & { kind: 'message' } }; video: boolean }) {
  const { tx, roving, common, openFile } = useTile(p, p.load.id)
  const m = p.load
  const [failed, setFailed] = useState(false)
  const supported = video ? isVideo(m.fileMime) : isImage(m.fileMime)
  const broken = failed || !m.file || !supported
  const url = m.file ? runtime.transformBlobURL(m.file) : ''
  return (
    <button
      type="button"
      {...common}
      onKeyDown={roving.onKeydown}
      className={tileClass(video ? 'video' : 'image', roving.className, broken ? 'broken' : '')}
      onClick={() => (broken ? openFile(m) : p.onOpenFullscreen?.(m))}
      aria-label={m.fileName ? withoutBidiControls(m.fileName) : m.viewType}
      data-message-id={m.id}
      data-testid={video ? 'gallery-video' : 'gallery-image'}
    >
      {broken ? (
        <span className="broken-text">{supported ? tx('attachment_failed_to_load') : tx('cannot_display_unsuported_file_type', m.fileMime ?? 'null')}</span>
      ) : video ? (
        <>
          {/* a still frame: the film plays in the viewer */}
          <VideoPlayer src={url} preload="metadata" muted className="tile-content" tabIndex={-1} onError={() => setFailed(true)} />
          <span className="play-symbol" aria-hidden="true">
            ▶
          </span>
        </>
      ) : (
        <img src={url} alt="" loading="lazy" className="tile-content" onError={() => setFailed(true)} />
      )}
    </button>
  )
}

function senderName(m: Message): string {
  return m.overrideSenderName ? '~' + m.overrideSenderName : m.sender.displayName
}

function AudioTile({ p }: { p: TileProps & { load: Message & { kind: 'message' } } }) {
  const { tx, roving, common } = useTile(p, p.load.id)
  const m = p.load
  const self = useRef<HTMLDivElement | null>(null)
  return (
    // a focus stop among the tiles; the player inside is the control
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions
    <div
      {...common}
      ref={el => {
        self.current = el
        common.ref(el)
      }}
      role="group"
      aria-label={senderName(m)}
      className={tileClass('audio', roving.className)}
      // the player keeps its arrow keys for seeking
      onKeyDown={e => e.target === self.current && roving.onKeydown(e)}
      data-message-id={m.id}
      data-testid="gallery-audio"
    >
      <div className="heading">
        <ShownName className="name" name={senderName(m)} />
        <Timestamp timestamp={m.timestamp * 1000} extended module="date" />
      </div>
      {m.file && isAudio(m.fileMime) ? (
        <AudioPlayer src={runtime.transformBlobURL(m.file)} preload="metadata" />
      ) : (
        <span className="broken-text">{tx('cannot_display_unsuported_file_type', m.fileMime ?? 'null')}</span>
      )}
    </div>
  )
}

function FileTile({ p }: { p: TileProps & { load: Message & { kind: 'message' } } }) {
  const { roving, common, openFile } = useTile(p, p.load.id)
  const m = p.load
  const name = withoutBidiControls(m.fileName ?? '')
  const parts = findInName(name, p.query ?? '') ?? { before: name, match: '', after: '' }
  return (
    <button type="button" {...common} onKeyDown={roving.onKeydown} className={tileClass('file', roving.className)} onClick={() => openFile(m)} data-message-id={m.id} data-testid="gallery-file">
      <span
        className="file-icon"
        title={m.fileMime ?? 'null'}
        draggable
        onDragStart={event => {
          event.preventDefault()
          if (m.file) runtime.onDragFileOut(m.file)
        }}
      >
        <span className="extension">{getExtension(name, m.fileMime)}</span>
      </span>
      <bdi className="name">
        {parts.before}
        {parts.match && <mark>{parts.match}</mark>}
        {parts.after}
      </bdi>
      <span className="size">{filesize(m.fileBytes || 0)}</span>
      <Timestamp timestamp={m.timestamp * 1000} module="date" />
    </button>
  )
}

function AppTile({ p }: { p: TileProps & { load: Message & { kind: 'message' } } }) {
  const { roving, common } = useTile(p, p.load.id)
  const m = p.load
  const info = useAppTileInfo(p.accountId, m.id)
  const icon = <img className="webxdc-icon" src={runtime.getWebxdcIconURL(p.accountId, m.id)} alt="" />
  const open = () => void openWebxdc(p.accountId, m, info && info !== 'error' ? info : undefined).catch(error => log.error('open app', error))
  return (
    <button
      type="button"
      {...common}
      onKeyDown={roving.onKeydown}
      className={tileClass('app', roving.className, info === 'error' ? 'broken' : '')}
      onClick={info === 'error' ? undefined : open}
      data-message-id={m.id}
      data-testid="gallery-app"
    >
      {icon}
      <span className="text">
        {info === null && <span className="name">Loading...</span>}
        {info === 'error' && (
          <>
            <span className="name">Error loading info</span>
            <span className="summary">webxdcInfo is not available!, msgid: {m.id}</span>
          </>
        )}
        {info && info !== 'error' && (
          <>
            <span className="name">
              {info.document ? truncateText(info.document, 25) + ' - ' : ''}
              <ShownName name={info.name} />
            </span>
            <span className="summary">{info.summary}</span>
          </>
        )}
      </span>
    </button>
  )
}

export type TileKind = 'image' | 'video' | 'audio' | 'file' | 'app'

/** The tile of a loaded record (or of one that failed to load). */
export function GalleryTile({ kind, msgId, ...p }: TileProps & { kind: TileKind; msgId: MsgId }) {
  if (p.load.kind !== 'message') return <FailedTile p={p} kind={kind} msgId={msgId} />
  const loaded = p as TileProps & { load: Message & { kind: 'message' } }
  switch (kind) {
    case 'image':
      return <VisualTile p={loaded} video={false} />
    case 'video':
      return <VisualTile p={loaded} video />
    case 'audio':
      return <AudioTile p={loaded} />
    case 'file':
      return <FileTile p={loaded} />
    case 'app':
      return <AppTile p={loaded} />
  }
}
