import type { AccountId, ChatId } from '../backend/generated'
// Text typed while a chosen chat is on its way in would land in the input of the chat still
// shown (a dialog that opened the chat gives the focus back there) and go with it, or nowhere
// once it has gone. From the moment a chat is chosen until its input has the focus, typed
// characters aimed at the old input or at no field are held and given to the chosen chat's
// draft; keys for another field or an open dialog are left alone.

type Hold = { accountId: AccountId; chatId: ChatId; text: string; sink: ((text: string) => void) | null }
let hold: Hold | null = null

const COMPOSER_ID = 'composer-textarea'

function isFieldOfItsOwn(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  if (target.closest('dialog[open]')) return true
  if (target.id === COMPOSER_ID) return false
  return target.isContentEditable || target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement
}

function onKeyDown(e: KeyboardEvent): void {
  if (!hold || e.defaultPrevented || e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return
  if ([...e.key].length !== 1 || isFieldOfItsOwn(e.target)) return
  // the chosen chat's own input has it once it is there; only the old one is held off
  if (hold.sink && e.target instanceof HTMLElement && e.target.id === COMPOSER_ID) return release()
  e.preventDefault()
  if (hold.sink) hold.sink(e.key)
  else hold.text += e.key
}

function onFocusIn(e: FocusEvent): void {
  if (hold?.sink && e.target instanceof HTMLElement && e.target.id === COMPOSER_ID) release()
}

function release(): void {
  hold = null
  window.removeEventListener('keydown', onKeyDown, true)
  window.removeEventListener('focusin', onFocusIn, true)
}

/** A chat has been chosen: typing from now on is for it. */
export function holdTyping(accountId: AccountId, chatId: ChatId): void {
  if (!hold) {
    window.addEventListener('keydown', onKeyDown, true)
    window.addEventListener('focusin', onFocusIn, true)
  }
  hold = { accountId, chatId, text: '', sink: null }
}

/** No chat is on its way in any more (none is chosen, or the chosen one did not open). */
export const endTyping = release

/** The chosen chat's draft is there: what was held goes into it through `add`, as does what
 * is typed until its input has the focus. Without `add` (nothing can be typed in the chat)
 * the held text is dropped. */
export function deliverTyping(accountId: AccountId, chatId: ChatId, add: ((text: string) => void) | null): void {
  if (!hold || hold.accountId !== accountId || hold.chatId !== chatId) return
  if (!add) return release()
  const text = hold.text
  hold.text = ''
  hold.sink = add
  if (text) add(text)
  if (document.activeElement instanceof HTMLElement && document.activeElement.id === COMPOSER_ID) release()
}
