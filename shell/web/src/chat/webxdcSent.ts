import { useEffect, useRef } from 'react'
import type { AccountId, ChatId, MessageData } from '../backend/generated'

type SentAppListener = (accountId: AccountId, chatId: ChatId) => void

// the core sends no event of its own for a message that this window sent
const sentAppListeners = new Set<SentAppListener>()

/** Tells the listeners of a chat that an app message was just sent into it. */
export function notifyWebxdcMessageSent(accountId: AccountId, chatId: ChatId, data: Partial<MessageData>): void {
  const name = data.filename ?? data.file ?? ''
  if (data.viewtype !== 'Webxdc' && !name.endsWith('.xdc')) return
  for (const listener of sentAppListeners) {
    try {
      listener(accountId, chatId)
    } catch {
      // one failing listener must not keep the others from hearing of it
    }
  }
}

/** Calls `callback` whenever an app message is sent into this chat, while the caller is shown. */
export function useWebxdcMessageSentListener(accountId: AccountId, chatId: ChatId, callback: () => void): void {
  const latest = useRef(callback)
  latest.current = callback
  useEffect(() => {
    const listener: SentAppListener = (a, c) => {
      if (a === accountId && c === chatId) latest.current()
    }
    sentAppListeners.add(listener)
    return () => void sentAppListeners.delete(listener)
  }, [accountId, chatId])
}
