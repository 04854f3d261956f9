import { onAVEvent } from '../backend-com'
import type { EventType, AccountId, ChatId } from '../backend/generated'
import { TakeOnce } from '../../shared/util'

/**
 * The reads a chat needs when it opens, started together at the moment it is chosen. Otherwise
 * the chat's record is read first, and only once it is there do the message list and the
 * composer mount and read theirs, a round trip and a render or two later. Each part takes its
 * read at most once; what a part did not take is dropped when the chat has opened or another
 * one is chosen, and a read is dropped as soon as an event says it may be out of date, so that
 * its part reads afresh.
 */
type Kind = 'chat' | 'list' | 'draft'

// the events after which a read may miss a change that the part, once mounted, would follow
const STALE: Record<Kind, readonly EventType['kind'][]> = {
  chat: ['ChatModified', 'ChatEphemeralTimerModified', 'ContactsChanged'],
  list: ['IncomingMsg', 'IncomingMsgBunch', 'MsgsChanged', 'MsgDeleted', 'ReactionsChanged', 'MsgFailed', 'MsgDelivered', 'MsgRead'],
  draft: [],
}

type Opening = { accountId: AccountId; chatId: ChatId; reads: TakeOnce<Kind>; off: () => void }
let current: Opening | null = null

function end(): void {
  current?.off()
  current = null
}

/** Starts the reads of a chat being chosen; those of an earlier choice are dropped. */
export function startOpening(accountId: AccountId, chatId: ChatId, reads: Record<Kind, () => Promise<unknown>>): void {
  end()
  const opening: Opening = { accountId, chatId, reads: new TakeOnce(), off: () => {} }
  const offs: (() => void)[] = []
  for (const [kind, read] of Object.entries(reads) as [Kind, () => Promise<unknown>][]) {
    opening.reads.put(kind, read())
    for (const name of STALE[kind]) {
      offs.push(
        onAVEvent(accountId, name, event => {
          // chat 0 or none: any chat may have changed; a contact change may be one of its members
          const about = (event as { chatId?: unknown }).chatId
          if (about === undefined || about === 0 || about === chatId) opening.reads.drop(kind)
        }),
      )
    }
  }
  opening.off = () => offs.forEach(off => off())
  current = opening
}

/** The read of `kind` started for this chat, once; undefined when there is none (or no longer). */
export function takeOpening<T>(accountId: AccountId, chatId: ChatId, kind: Kind): Promise<T> | undefined {
  if (!current || current.accountId !== accountId || current.chatId !== chatId) return undefined
  const read = current.reads.take<T>(kind)
  if (current.reads.size === 0) end()
  return read
}

/** Whether another chat of the account has been chosen and is opening: the chat shown until it
 * is there is about to go, and work for it alone (a page more of its messages, laid out and
 * anchored) would take the time of the opening. */
export function chosenAway(accountId: AccountId, chatId: ChatId): boolean {
  return current !== null && current.accountId === accountId && current.chatId !== chatId
}

/** The chat has opened (its parts took what they needed) or will not: the rest is dropped. */
export function endOpening(accountId: AccountId, chatId: ChatId): void {
  if (current && current.accountId === accountId && current.chatId === chatId) end()
}
