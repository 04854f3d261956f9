// Pending typing is stored at once when the page goes away, but the connection to the core
// can close before that store arrives (a reload closes the socket with the page). So the
// draft is also kept in the tab's session storage until the core has answered, and the next
// load of the page stores what is still kept before any draft is read.
import { getLogger } from '../../shared/logger'
import { storeDraft, type DraftBackend, type DraftController, type DraftObject } from './draft'
import type { AccountId, ChatId } from '../backend/generated'

const log = getLogger('renderer/composer/keptDrafts')

const KEY = 'avelin.keptDrafts'

type Kept = { accountId: AccountId; draft: DraftObject }

function read(): Kept[] {
  try {
    const list: unknown = JSON.parse(sessionStorage.getItem(KEY) ?? '[]')
    return Array.isArray(list) ? (list as Kept[]) : []
  } catch {
    return []
  }
}

function write(list: Kept[]): void {
  try {
    if (list.length) sessionStorage.setItem(KEY, JSON.stringify(list))
    else sessionStorage.removeItem(KEY)
  } catch (error) {
    log.warn('the session storage refused the kept drafts', error)
  }
}

const sameChat = (k: Kept, accountId: AccountId, chatId: ChatId) => k.accountId === accountId && k.draft.chatId === chatId

function keep(accountId: AccountId, draft: DraftObject): void {
  write([...read().filter(k => !sameChat(k, accountId, draft.chatId)), { accountId, draft }])
}

/** Takes out the draft once stored; a later one of the chat, kept meanwhile, stays. */
function drop(accountId: AccountId, draft: DraftObject): void {
  const text = JSON.stringify(draft)
  write(read().filter(k => !(sameChat(k, accountId, draft.chatId) && JSON.stringify(k.draft) === text)))
}

/** The page is being hidden or left: the pending draft is stored now, once however many
 * signals say so, and kept until the core has answered. */
export function storeBeforeLeaving(controller: DraftController): Promise<void> {
  const draft = controller.pendingDraft
  if (!draft) return Promise.resolve()
  keep(controller.accountId, draft)
  return controller.flush().then(() => drop(controller.accountId, draft))
}

/** Stores the drafts an earlier load of this tab kept but could not see stored. */
export async function restoreKeptDrafts(backend: DraftBackend): Promise<void> {
  await Promise.all(
    read().map(async ({ accountId, draft }) => {
      await storeDraft(backend, accountId, draft)
      drop(accountId, draft)
    }),
  )
}
