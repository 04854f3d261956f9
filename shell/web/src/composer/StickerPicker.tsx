import React, { useRef } from 'react'
import { getLogger } from '../../shared/logger'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { Button } from '../components/shared'
import { RovingTabindexProvider, useRovingTabindex } from '../components/RovingTabindex'
import { useTranslationFunction } from '../i18n'
import { useAlertDialog } from '../hooks/dialog'
import { jumpToSent } from './sendMessage'
import type { AccountId, ChatId } from '../backend/generated'

const log = getLogger('renderer/composer/stickers')

type Props = {
  accountId: AccountId
  chatId: ChatId
  /** pack name to image paths; null while they are read */
  stickers: Record<string, string[]> | null
  onClose: () => void
}

/** The user's sticker packs; a click sends the sticker at once. */
export default function StickerPicker({ accountId, chatId, stickers, onClose }: Props) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const packs = stickers ? Object.entries(stickers).filter(([, files]) => files.length > 0) : []

  const send = (path: string) => {
    onClose()
    BackendRemote.rpc
      .sendSticker(accountId, chatId, path.replace(/^file:\/\//, ''))
      .then(id => jumpToSent(accountId, chatId, id))
      .catch(error => log.error('sending the sticker failed', error))
  }

  const openFolder = async () => {
    try {
      // a desktop that opened nothing (no file manager) says why, as for an attachment
      const refusal = await runtime.openPath(await BackendRemote.rpc.miscGetStickerFolder(accountId))
      if (refusal) void alert(refusal, 'sticker-folder-refused')
    } catch (error) {
      log.error('opening the sticker folder failed', error)
    }
  }

  return (
    <div className="sticker-picker" data-testid="sticker-picker">
      {stickers && packs.length === 0 && <p className="sticker-instructions">{tx('add_stickers_instructions')}</p>}
      {packs.map(([name, files]) => (
        <StickerPack key={name} name={name} files={files} onSend={send} />
      ))}
      {stickers && (
        <Button className="sticker-folder-button" onClick={() => void openFolder()} data-testid="open-sticker-folder">
          {tx('open_sticker_folder')}
        </Button>
      )}
    </div>
  )
}

function StickerPack({ name, files, onSend }: { name: string; files: string[]; onSend: (path: string) => void }) {
  const wrapper = useRef<HTMLDivElement>(null)
  return (
    <section className="sticker-pack" aria-label={name}>
      <h3 className="sticker-pack-name">{name}</h3>
      <div className="sticker-pack-images" ref={wrapper}>
        <RovingTabindexProvider wrapperElementRef={wrapper} direction="horizontal">
          {files.map(file => (
            <Sticker key={file} file={file} onSend={onSend} />
          ))}
        </RovingTabindexProvider>
      </div>
    </section>
  )
}

function Sticker({ file, onSend }: { file: string; onSend: (path: string) => void }) {
  const ref = useRef<HTMLButtonElement>(null)
  const roving = useRovingTabindex(ref)
  const label = file.split(/[\\/]/).pop() ?? file
  return (
    <button
      ref={ref}
      type="button"
      className={'sticker ' + roving.className}
      tabIndex={roving.tabIndex}
      onKeyDown={roving.onKeydown}
      onFocus={roving.setAsActiveElement}
      onClick={() => onSend(file)}
      aria-label={label}
      title={label}
    >
      <img src={runtime.transformStickerURL(file)} alt="" draggable={false} />
    </button>
  )
}
