import React, { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { Message } from '../backend/generated'
import { showMessageInChat } from '../chat/ChatContext'
import { useContextMenuOpener } from '../components/ContextMenu'
import Dialog, { HeaderButton, type DialogProps } from '../components/Dialog'
import { ISSUE_TRACKER } from '../components/CrashScreen'
import { useTranslationFunction } from '../i18n'
import ZoomableImage from './ZoomableImage'
import { mediaKind, mediaViewTypes, NeighboringMediaMode, neighbours, shownImageHeight } from './mediaNeighbours'
import { useServices } from '../services'
import { useChatMedia } from './data'
import { AudioPlayer, VideoPlayer } from '../message/Attachment'

export { NeighboringMediaMode } from './mediaNeighbours'

const log = getLogger('renderer/dialogs/FullscreenMedia')


const fileName = (m: Message) => m.fileName ?? (m.file ?? '').replace(/^.*[/\\]/, '')

// the media list is read again once a run of message changes pauses this long
const MEDIA_REREAD_GAP = 400

/** A message's picture, sound or film over the whole window, with its neighbours a key away. */
export default function FullscreenMedia({ msg, neighboringMedia, onClose }: { msg: Message; neighboringMedia: NeighboringMediaMode } & DialogProps) {
  const tx = useTranslationFunction()
  const openMenu = useContextMenuOpener()
  const accountId = useServices().selectedAccountId!
  const [message, setMessage] = useState(msg)
  const ids = useChatMedia(
    accountId,
    neighboringMedia === NeighboringMediaMode.Global ? null : msg.chatId,
    mediaViewTypes(msg.viewType),
    neighboringMedia !== NeighboringMediaMode.Off,
    MEDIA_REREAD_GAP,
  )
  const { previous, next } = neighbours(ids, message.id)

  // A key acts on the message the last press asked for, not on the one the last render shows:
  // a press right after another, before its message has come or its render has run, steps on
  // from it. An answer for a message asked for before another is dropped.
  const latest = useRef({ ids, shown: msg.id, target: msg.id, menuOpen: false })
  useLayoutEffect(() => {
    latest.current.ids = ids
    latest.current.shown = message.id
  }, [ids, message.id])
  const show = useCallback(
    (id: number | null) => {
      if (id === null) return
      const now = latest.current
      now.target = id
      BackendRemote.rpc.getMessage(accountId, id).then(
        m => {
          if (now.target === id) setMessage(m)
        },
        error => {
          log.error('failed to load message', id, error)
          if (now.target === id) now.target = now.shown
        },
      )
    },
    [accountId],
  )
  const step = useCallback(
    (to: 'previous' | 'next') => {
      const now = latest.current
      show(neighbours(now.ids, now.target)[to])
    },
    [show],
  )
  const [menuOpen, setMenuOpenState] = useState(false)
  const setMenuOpen = (open: boolean) => {
    latest.current.menuOpen = open
    setMenuOpenState(open)
  }
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current
      // the arrows of an open menu move in the menu
      if (event.repeat || event.defaultPrevented || now.menuOpen) return
      if (event.key === 'ArrowLeft') step('previous')
      else if (event.key === 'ArrowRight') step('next')
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [step])

  const file = message.file
  const save = () => {
    if (file) void runtime.downloadFile(file, fileName(message))
  }
  const showInChat = () => {
    showMessageInChat(accountId, message)
    onClose()
  }
  const onContextMenu = async (event: React.MouseEvent) => {
    event.preventDefault()
    if (!file) return
    setMenuOpen(true)
    await openMenu({ x: event.clientX, y: event.clientY }, [
      { label: tx('menu_copy_image_to_clipboard'), action: () => void runtime.writeClipboardImage(file) },
      { label: tx('menu_export_attachment'), action: save },
      { label: tx('show_in_chat'), action: showInChat },
    ])
    setMenuOpen(false)
  }

  return (
    // Escape while the image menu is open closes only the menu
    <Dialog onClose={onClose} unstyled canEscapeKeyClose={!menuOpen} dataTestid="fullscreen-media">
      <div className="fullscreen-media-buttons">
        <HeaderButton icon="download" size={26} label={tx('save')} onClick={save} dataTestid="fullscreen-media-save" />
        <HeaderButton icon="cross" size={26} label={tx('close')} onClick={() => onClose()} dataTestid="fullscreen-media-close" />
      </div>
      <div className="fullscreen-media-view" data-testid="fullscreen-media-view" data-message-id={message.id}>
        <MediaContent key={message.id} message={message} onContextMenu={e => void onContextMenu(e)} />
      </div>
      {previous !== null && (
        <button type="button" className="fullscreen-media-nav previous" aria-label="⬅️" onClick={() => step('previous')} data-testid="fullscreen-media-previous">
          ⬅️
        </button>
      )}
      {next !== null && (
        <button type="button" className="fullscreen-media-nav next" aria-label="➡️" onClick={() => step('next')} data-testid="fullscreen-media-next">
          ➡️
        </button>
      )}
    </Dialog>
  )
}

function MediaContent({ message, onContextMenu }: { message: Message; onContextMenu: (event: React.MouseEvent) => void }) {
  if (!message.file) {
    log.error('file attribute not set', message.id)
    return <p className="fullscreen-media-error">file attribute not set</p>
  }
  const url = runtime.transformBlobURL(message.file)
  const kind = mediaKind(message.fileMime)
  switch (kind) {
    case 'image':
      return <ZoomableImage src={url} height={shownImageHeight(message.dimensionsHeight)} className="fullscreen-media-image" onContextMenu={onContextMenu} dataTestid="fullscreen-media-image" />
    case 'audio':
      return <AudioPlayer src={url} className="fullscreen-media-audio" data-testid="fullscreen-media-audio" />
    case 'video':
      return <VideoPlayer src={url} controls autoPlay className="fullscreen-media-video" data-testid="fullscreen-media-video" />
    default:
      return (
        <div className="fullscreen-media-error" data-testid="fullscreen-media-unknown">
          {kind === 'no-type' ? (
            <>
              <p>Error: Unknown mimeType for {url}</p>
              <p>mimeType is "{message.fileMime ?? ''}"</p>
            </>
          ) : (
            <p>
              Error: Desktop issue: Unknown media type for {url} ({message.fileMime})
            </p>
          )}
          <p>
            Please report this bug on{' '}
            <a href={ISSUE_TRACKER} onClick={e => (e.preventDefault(), runtime.openLink(ISSUE_TRACKER))}>
              {ISSUE_TRACKER}
            </a>
          </p>
        </div>
      )
  }
}
