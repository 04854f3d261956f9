import React, { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { FullChat, Message, Reactions as ReactionsRecord, AccountId, MsgId } from '../backend/generated'
import { useDialog } from '../components/DialogStack'
import { ReactionsDialog } from '../dialogs'
import EmojiPicker from '../components/EmojiPicker'
import { useTranslationFunction } from '../i18n'
import { DEFAULT_EMOJI, ownReaction, visibleReactions } from './reactionPlaces'

const log = getLogger('renderer/message/Reactions')

export function Reactions({ reactions, tabIndex, messageWidth }: { reactions: ReactionsRecord; tabIndex: number; messageWidth: number }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const { shown, overflow } = visibleReactions(reactions.reactions, messageWidth)
  return (
    <div className="reactions" data-testid="reactions">
      <button
        type="button"
        className="reactions-button"
        tabIndex={tabIndex}
        aria-label={tx('more_info_desktop')}
        onClick={() => openDialog(ReactionsDialog, { reactionsByContact: reactions.reactionsByContact })}
      />
      {shown.map(r => (
        <span key={r.emoji} className={'reaction' + (r.isFromSelf ? ' is-from-self' : '')}>
          <span className="emoji">{r.emoji}</span>
          {r.count > 1 && <span className="count">{r.count}</span>}
        </span>
      ))}
      {shown.length < reactions.reactions.length && (
        <span className="reaction overflow" data-testid="reactions-overflow">
          +{overflow}
        </span>
      )}
    </div>
  )
}

export const showReactionsUi = (message: Pick<Message, 'isInfo'>, chat: Pick<FullChat, 'canSend'>) => chat.canSend && !message.isInfo

type BarState = { messageId: MsgId; myReaction: string | null; x: number; y: number } | null
type BarValue = {
  showReactionsBar: (args: { messageId: MsgId; reactions: ReactionsRecord | null; x: number; y: number }) => void
  hideReactionsBar: () => void
  isReactionsBarShown: boolean
}
const ReactionsBarContext = createContext<BarValue | null>(null)

export function useReactionsBar(): BarValue {
  const value = useContext(ReactionsBarContext)
  if (!value) throw new Error('useReactionsBar has to be used within <ReactionsBarProvider>')
  return value
}

export function ReactionsBarProvider({ accountId, children }: { accountId: AccountId; children: React.ReactNode }) {
  const [bar, setBar] = useState<BarState>(null)
  const showReactionsBar = useCallback<BarValue['showReactionsBar']>(({ messageId, reactions, x, y }) => {
    setBar({ messageId, myReaction: ownReaction(reactions), x: Math.round(x), y: Math.round(y) - 10 })
  }, [])
  const hideReactionsBar = useCallback(() => setBar(null), [])
  return (
    <ReactionsBarContext.Provider value={{ showReactionsBar, hideReactionsBar, isReactionsBarShown: bar !== null }}>
      {children}
      {bar && <ReactionsBar key={bar.messageId} accountId={accountId} bar={bar} onClose={hideReactionsBar} />}
    </ReactionsBarContext.Provider>
  )
}

function ReactionsBar({ accountId, bar, onClose }: { accountId: AccountId; bar: NonNullable<BarState>; onClose: () => void }) {
  const tx = useTranslationFunction()
  const ref = useRef<HTMLDivElement>(null)
  const [picker, setPicker] = useState(false)
  const emoji = bar.myReaction && !DEFAULT_EMOJI.includes(bar.myReaction) ? [bar.myReaction, ...DEFAULT_EMOJI] : DEFAULT_EMOJI

  useEffect(() => {
    ref.current!.style.setProperty('left', bar.x + 'px')
    ref.current!.style.setProperty('top', bar.y + 'px')
    const first = ref.current!.querySelector<HTMLElement>('button')
    if (first) first.focus()
    else log.warn('Failed to focus reactions bar after opening it')
  }, [bar])

  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose()
    }
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose()
    }
    document.addEventListener('mousedown', onDown)
    document.addEventListener('keydown', onKey)
    return () => {
      document.removeEventListener('mousedown', onDown)
      document.removeEventListener('keydown', onKey)
    }
  }, [onClose])

  const choose = (value: string) => {
    void BackendRemote.rpc.sendReaction(accountId, bar.messageId, value === bar.myReaction ? [] : [value])
    onClose()
  }

  return (
    <div ref={ref} className="reactions-bar" data-testid="reactions-bar">
      {picker ? (
        <EmojiPicker onSelect={(e: { native: string }) => choose(e.native)} />
      ) : (
        <div role="menubar" aria-label={tx('react')} className="reactions-bar-buttons">
          {emoji.map(e => (
            <button
              key={e}
              type="button"
              role="menuitemradio"
              aria-checked={e === bar.myReaction}
              className={'reactions-bar-button' + (e === bar.myReaction ? ' chosen' : '')}
              onClick={() => choose(e)}
            >
              {e}
            </button>
          ))}
          <button type="button" role="menuitem" className="reactions-bar-button more" aria-label={tx('react_more_emojis')} onClick={() => setPicker(true)}>
            …
          </button>
        </div>
      )}
    </div>
  )
}
