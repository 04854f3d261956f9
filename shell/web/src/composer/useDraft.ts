import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react'
import { runtime } from '../../runtime/runtime'
import { BackendRemote, onAVEvent } from '../backend-com'
import { DraftController } from './draft'
import { restoreKeptDrafts, storeBeforeLeaving } from './keptDrafts'
import { deliverTyping } from './typeAhead'
import { takeOpening } from '../chat/opening'
import type { Message, AccountId, ChatId } from '../backend/generated'

const live = new Set<DraftController>()
// stores of controllers already let go (an account switch), still on their way
const closing = new Set<Promise<void>>()

/** Stores every pending draft of the page; the shell asks for this before it quits. */
export async function flushAllDrafts(): Promise<void> {
  await Promise.all([...[...live].map(c => c.flush()), ...closing])
}

// quitting asks the page first, so that typing of the last seconds is not lost
runtime.onFlushDrafts = flushAllDrafts

let restored: Promise<void> | null = null
/** Resolves once the drafts kept by the tab's previous page are stored: reads wait for it. */
export const draftsRestored = (): Promise<void> => (restored ??= restoreKeptDrafts(BackendRemote.rpc))
// at once, so that the chat list shows them too
void draftsRestored()
/** A chat's stored draft, read once the kept drafts are stored. */
export const readDraft = (accountId: AccountId, chatId: ChatId): Promise<Message | null> => draftsRestored().then(() => BackendRemote.rpc.getDraft(accountId, chatId))

/** The draft of the open chat; a chat change or hiding the window stores pending text first.
 * `onLoaded` is called each time a chat's draft has been read (the input takes the focus then). */
export function useDraft(accountId: AccountId, chatId: ChatId | null, canSend: boolean, isContactRequest: boolean, onLoaded: () => void) {
  const controller = useMemo(() => new DraftController(BackendRemote.rpc, accountId), [accountId])
  useEffect(() => {
    live.add(controller)
    // leaving the page is announced by one or both of these, depending on the engine
    const onLeaving = (e: Event) => {
      if (e.type === 'pagehide' || document.visibilityState === 'hidden') void storeBeforeLeaving(controller)
    }
    window.addEventListener('pagehide', onLeaving)
    document.addEventListener('visibilitychange', onLeaving)
    return () => {
      window.removeEventListener('pagehide', onLeaving)
      document.removeEventListener('visibilitychange', onLeaving)
      live.delete(controller)
      const done = controller.close()
      closing.add(done)
      void done.finally(() => closing.delete(done))
    }
  }, [controller])
  // a reply to a message deleted meanwhile could not be sent: the core no longer has what it quotes
  useEffect(() => onAVEvent(accountId, 'MsgDeleted', e => controller.dropQuoteOf(e.chatId, e.msgId)), [controller, accountId])
  // called straight from the read: a state for it would cost the composer a render, and the
  // focus a frame, on every chat switch
  const loaded = useRef(onLoaded)
  loaded.current = onLoaded
  useEffect(() => {
    let current = true
    const editable = canSend && !isContactRequest
    const read =
      editable && chatId !== null ? (takeOpening<Message | null>(accountId, chatId, 'draft') ?? readDraft(accountId, chatId)) : undefined
    void controller.open(chatId, editable, read).then(() => {
      if (!current) return
      // typed while the chat was on its way in: it belongs at the end of this chat's draft
      if (chatId !== null) deliverTyping(accountId, chatId, editable ? text => controller.updateText(chatId, (controller.draft?.text ?? '') + text) : null)
      loaded.current()
    })
    return () => {
      current = false
    }
  }, [controller, accountId, chatId, canSend, isContactRequest])
  const draft = useSyncExternalStore(
    l => controller.subscribe(l),
    () => controller.draft,
  )
  return { controller, draft, loading: controller.loading }
}
