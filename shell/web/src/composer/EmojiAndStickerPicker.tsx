import React, { useEffect, useRef, useState } from 'react'
import EmojiPicker, { type EmojiSelection } from '../components/EmojiPicker'
import { useTranslationFunction } from '../i18n'
import StickerPicker from './StickerPicker'
import type { AccountId, ChatId } from '../backend/generated'
import { useStickerPacks } from './data'

type Props = {
  accountId: AccountId
  chatId: ChatId
  onEmojiSelect: (emoji: EmojiSelection) => void
  onClose: () => void
  hideStickers: boolean
}

/** Emoji for the text and, unless hidden (edit mode), the user's sticker packs. */
export default function EmojiAndStickerPicker({ accountId, chatId, onEmojiSelect, onClose, hideStickers }: Props) {
  const tx = useTranslationFunction()
  const [tab, setTab] = useState<'emoji' | 'sticker'>('emoji')
  const stickers = useStickerPacks(accountId, !hideStickers)

  // a click outside closes it; attached on the next turn, so the opening click does not count
  const frame = useRef<HTMLDivElement>(null)
  const close = useRef(onClose)
  close.current = onClose
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      if (!frame.current?.contains(event.target as Node)) close.current()
    }
    const timer = setTimeout(() => document.addEventListener('click', onClick))
    return () => {
      clearTimeout(timer)
      document.removeEventListener('click', onClick)
    }
  }, [])

  const shown = hideStickers ? 'emoji' : tab
  return (
    <div ref={frame} className={'emoji-sticker-picker' + (hideStickers ? '' : ' with-tabs')} data-testid="emoji-picker-wrapper">
      {!hideStickers && (
        <div className="emoji-sticker-tabs" role="tablist">
          {(['emoji', 'sticker'] as const).map(t => (
            <button
              key={t}
              type="button"
              role="tab"
              id={`emoji-sticker-tab-${t}`}
              aria-selected={shown === t}
              aria-controls={`emoji-sticker-panel-${t}`}
              className={'emoji-sticker-tab' + (shown === t ? ' selected' : '')}
              onClick={() => setTab(t)}
              data-testid={`picker-tab-${t}`}
            >
              {tx(t)}
            </button>
          ))}
        </div>
      )}
      {shown === 'emoji' ? (
        <EmojiPicker full onSelect={onEmojiSelect} role={hideStickers ? undefined : 'tabpanel'} id="emoji-sticker-panel-emoji" labelledBy={hideStickers ? undefined : 'emoji-sticker-tab-emoji'} />
      ) : (
        <div role="tabpanel" id="emoji-sticker-panel-sticker" aria-labelledby="emoji-sticker-tab-sticker" className="sticker-panel">
          <StickerPicker accountId={accountId} chatId={chatId} stickers={stickers} onClose={onClose} />
        </div>
      )}
    </div>
  )
}
