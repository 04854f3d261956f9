import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { DraftController } from './draft'

const live = new Set<DraftController>()
// stores of controllers already let go (an account switch), still on their way
const closing = new Set<Promise<void>>()

/** Stores every pending draft of the page; the shell asks for this before it quits. */
export async function flushAllDrafts(): Promise<void> {
  await Promise.all([...[...live].map(c => c.flush()), ...closing])
}

// quitting asks the page first, so that typing of the last seconds is not lost
runtime.onFlushDrafts = flushAllDrafts

/** The draft of the open chat; a chat change or hiding the window stores pending text first. */
export function useDraft(accountId: number, chatId: number | null, canSend: boolean, isContactRequest: boolean) {
  const controller = useMemo(() => new DraftController(BackendRemote.rpc, accountId), [accountId])
  useEffect(() => {
    live.add(controller)
    const onHidden = () => {
      if (document.visibilityState === 'hidden') void controller.flush()
    }
    document.addEventListener('visibilitychange', onHidden)
    return () => {
      document.removeEventListener('visibilitychange', onHidden)
      live.delete(controller)
      const done = controller.close()
      closing.add(done)
      void done.finally(() => closing.delete(done))
    }
  }, [controller])
  // grows each time a chat's draft has been read, so that the input takes the focus then
  const [loadCount, setLoadCount] = useState(0)
  useEffect(() => {
    let current = true
    void controller.open(chatId, canSend && !isContactRequest).then(() => current && setLoadCount(n => n + 1))
    return () => {
      current = false
    }
  }, [controller, chatId, canSend, isContactRequest])
  const draft = useSyncExternalStore(
    l => controller.subscribe(l),
    () => controller.draft,
  )
  return { controller, draft, loading: controller.loading, loadCount }
}
