import { KeybindAction as A } from './actions'
import { services } from '../services'

export type KeyLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'repeat'> & {
  target: EventTarget | null
}

const LATIN_LETTER = /^\p{Script=Latin}$/u

/** A letter shortcut matches the typed character, or the physical key on non-Latin layouts. */
function isLetter(ev: KeyLike, letter: string): boolean {
  if (ev.key.length === 1 && LATIN_LETTER.test(ev.key)) return ev.key.toLowerCase() === letter
  return ev.code === `Key${letter.toUpperCase()}`
}

/** The key's name. The engine of the desktop program names Shift+Tab's key, which the X keymap
 * gives as ISO_Left_Tab, "Unidentified", and only its code says Tab. */
export function keyName(ev: Pick<KeyboardEvent, 'key' | 'code'>): string {
  return ev.key === 'Unidentified' && ev.code === 'Tab' ? 'Tab' : ev.key
}

const inElement = (ev: KeyLike, id: string) => (ev.target as HTMLElement | null)?.id === id
// a row of the search's results, reached with the arrows from the search field
const inSearchResults = (ev: KeyLike) => !!(ev.target as Partial<Element> | null)?.closest?.('.chat-list.search')

/** The named action of a key press, or null. */
export function keyDownEvent2Action(ev: KeyLike, contextMenuOpen = contextMenuActive()): A | null {
  if (contextMenuOpen) return null
  const ctrlOrCmd = ev.ctrlKey || ev.metaKey
  const key = keyName(ev)
  if (ev.repeat) {
    if (ev.ctrlKey && key === 'PageDown') return A.ChatList_SelectNextChat
    if (ev.ctrlKey && key === 'PageUp') return A.ChatList_SelectPreviousChat
    if ((key === 'PageUp' || key === 'PageDown') && inElement(ev, 'composer-textarea')) {
      return key === 'PageUp' ? A.MessageList_PageUp : A.MessageList_PageDown
    }
    if (ev.altKey && key === 'ArrowDown') return A.ChatList_SelectNextChat
    if (ev.altKey && key === 'ArrowUp') return A.ChatList_SelectPreviousChat
    return null
  }
  if (ev.altKey && key === 'ArrowDown') return A.ChatList_SelectNextChat
  if (ev.altKey && key === 'ArrowUp') return A.ChatList_SelectPreviousChat
  if (ev.ctrlKey && key === 'PageDown') return A.ChatList_SelectNextChat
  if (ev.ctrlKey && key === 'PageUp') return A.ChatList_SelectPreviousChat
  if (ev.ctrlKey && key === 'Tab') return ev.shiftKey ? A.ChatList_SelectPreviousChat : A.ChatList_SelectNextChat
  if (ctrlOrCmd && isLetter(ev, 'f')) return ev.shiftKey ? A.ChatList_SearchInChat : A.ChatList_FocusSearchInput
  if (ctrlOrCmd && isLetter(ev, 'n')) return A.NewChat_Open
  if (ev.ctrlKey && isLetter(ev, 'm')) return A.Composer_Focus
  if ((key === 'ArrowUp' || key === 'ArrowDown') && ev.ctrlKey !== ev.metaKey && inElement(ev, 'composer-textarea')) {
    return key === 'ArrowUp' ? A.Composer_SelectReplyToUp : A.Composer_SelectReplyToDown
  }
  if (ctrlOrCmd && key === ',') return A.Settings_Open
  if (key === 'Escape') {
    if (inElement(ev, 'chat-list-search') || inSearchResults(ev)) return A.ChatList_ExitSearch
    if (inElement(ev, 'composer-textarea')) return A.Composer_CancelReply
    return null
  }
  if ((key === 'Enter' || key === 'ArrowDown') && inElement(ev, 'chat-list-search')) return A.ChatList_FocusItems
  if (key === 'F5') return A.Debug_MaybeNetwork
  if (key === 'PageUp' || key === 'PageDown') {
    if (!inElement(ev, 'composer-textarea')) return null
    return key === 'PageUp' ? A.MessageList_PageUp : A.MessageList_PageDown
  }
  if (ctrlOrCmd && key === '/') return A.KeybindingCheatSheet_Open
  return null
}

function contextMenuActive(): boolean {
  return services.contextMenuActive
}
