import React, { useLayoutEffect, useRef } from 'react'
import { filesize } from 'filesize'
import { runtime } from '../../runtime/runtime'
import type { Message } from '../backend/generated'
import { getExtension, imageHeight, imageWidth, isAudio, isDisplayableByFullscreenMedia, isImage, isVideo } from './attachmentRules'
import { withoutBidiControls } from './bidi'
import { startWhenPlayable } from './mediaAddress'
import { usePlayableAddress } from './playableMedia'

/** A file already read into a blob is read whole: asked for its metadata only, the engine
 * never tells a blob's length. Only a blob (a file over the data address limit) needs it; a
 * data address is there in full anyway. */
function wholePreload(src: string, address: string, preload: string | undefined): string | undefined {
  return address && address !== src ? 'auto' : preload
}

/**
 * Blob addresses of received files only ever feed <img>, <video> and <audio>: as a
 * picture an SVG cannot run its scripts or fetch its references, in a frame or as a
 * document it could.
 */
export function AudioPlayer({ src, ...rest }: { src: string } & React.AudioHTMLAttributes<HTMLAudioElement>) {
  const player = useRef<HTMLAudioElement | null>(null)
  const address = usePlayableAddress(src, player)
  return (
    <audio ref={player} controls className="audio-player" {...rest} preload={wholePreload(src, address, rest.preload)}>
      {address && <source src={address} />}
      <track kind="captions" />
    </audio>
  )
}

/** A film with the platform's controls, from an address of a received file. */
export function VideoPlayer({ src, autoPlay, ...rest }: { src: string } & React.VideoHTMLAttributes<HTMLVideoElement>) {
  const player = useRef<HTMLVideoElement | null>(null)
  const address = usePlayableAddress(src, player)
  // started once it can play: only a blob (a file over the data address limit) needs it, from
  // a data address the engine starts it itself. In the commit that sets the address, before
  // any event of its load.
  useLayoutEffect(() => {
    const video = player.current
    if (!autoPlay || !address || !video) return
    return startWhenPlayable(video)
  }, [autoPlay, address])
  return (
    <video ref={player} src={address || undefined} autoPlay={autoPlay} {...rest} preload={wholePreload(src, address, rest.preload)}>
      <track kind="captions" />
    </video>
  )
}

export function Attachment({
  message,
  hasCaption,
  tabIndex,
  onOpenFullscreen,
  onOpenFile,
  undecodable,
  onUndecodable,
}: {
  message: Message
  hasCaption: boolean
  tabIndex: number
  onOpenFullscreen: () => void
  onOpenFile: () => void
  /** the file came as a picture but its bytes are none: it shows as the file it is */
  undecodable: boolean
  onUndecodable: () => void
}) {
  const { file, fileMime, viewType } = message
  if (!file) return null
  const url = runtime.transformBlobURL(file)
  const sticker = viewType === 'Sticker'
  if ((sticker || isImage(fileMime)) && !undecodable) {
    const height = imageHeight(message.dimensionsWidth, message.dimensionsHeight, sticker)
    const width = sticker ? null : imageWidth(message.dimensionsWidth, message.dimensionsHeight, height)
    const portrait = message.dimensionsHeight > message.dimensionsWidth
    return (
      <button
        type="button"
        tabIndex={tabIndex}
        className={'message-attachment-media' + (sticker ? ' sticker' : '') + (portrait ? ' portrait' : '') + (hasCaption ? ' content-below' : '')}
        onClick={sticker ? undefined : onOpenFullscreen}
        aria-label={message.fileName ? withoutBidiControls(message.fileName) : viewType}
        data-testid="attachment-image"
      >
        <img className="attachment-content" src={url} alt=""
          width={width ?? undefined}
          height={height ?? undefined}
          // the recorded size keeps the height, also where the pixels disagree: no jump on loading
          style={width && height ? { aspectRatio: `${width} / ${height}` } : undefined}
          data-height={height ?? ''} onError={onUndecodable} />
      </button>
    )
  }
  if (isVideo(fileMime)) {
    return (
      <VideoPlayer className="message-attachment-video" src={url} controls tabIndex={tabIndex} data-testid="attachment-video" />
    )
  }
  if (isAudio(fileMime)) {
    return <AudioPlayer src={url} tabIndex={tabIndex} data-testid="attachment-audio" />
  }
  return <FileRow message={message} tabIndex={tabIndex} onClick={isDisplayableByFullscreenMedia(fileMime) && !undecodable ? onOpenFullscreen : onOpenFile} />
}

export function FileRow({ message, tabIndex, onClick }: { message: Message; tabIndex: number; onClick?: () => void }) {
  const name = message.fileName && withoutBidiControls(message.fileName)
  const extension = getExtension(name, message.fileMime)
  return (
    <button
      type="button"
      tabIndex={tabIndex}
      className="message-attachment-generic"
      onClick={onClick}
      draggable
      onDragStart={event => {
        event.preventDefault()
        if (message.file) runtime.onDragFileOut(message.file)
      }}
      data-testid="attachment-file"
    >
      <span className="file-icon" title={message.fileMime ?? 'null'} data-testid="file-extension">
        <span className="extension">{extension}</span>
      </span>
      <span className="text-part">
        <bdi className="name">{name}</bdi>
        <span className="size" data-testid="file-size">
          {filesize(message.fileBytes || 0)}
        </span>
      </span>
    </button>
  )
}
