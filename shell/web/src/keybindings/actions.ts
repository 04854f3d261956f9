import { useEffect } from 'react'
import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/keybindings')

export enum KeybindAction {
  ChatList_SelectNextChat = 'chatlist:select-next-chat',
  ChatList_SelectPreviousChat = 'chatlist:select-previous-chat',
  ChatList_ScrollToSelectedChat = 'chatlist:scroll-to-selected-chat',
  ChatList_FocusItems = 'chatlist:focus-items',
  ChatList_FocusSearchInput = 'chatlist:focus-search',
  ChatList_SearchInChat = 'chatlist:search-in-chat',
  ChatList_ClearSearchInput = 'chatlist:clear-search',
  Composer_Focus = 'composer:focus',
  Composer_SelectReplyToUp = 'composer:select-reply-to-up',
  Composer_SelectReplyToDown = 'composer:select-reply-to-down',
  Composer_CancelReply = 'composer:cancel-reply',
  NewChat_Open = 'new-chat:open',
  Settings_Open = 'settings:open',
  KeybindingCheatSheet_Open = 'keybindinginfo:open',
  MessageList_PageUp = 'msglist:pageup',
  MessageList_PageDown = 'msglist:pagedown',
  GlobalGallery_Open = 'globalgallery:open',
  ChatList_SwitchToArchiveView = 'chatlist:switch-to-archive-view',
  ChatList_SwitchToNormalView = 'chatlist:switch-to-normal-view',
  AboutDialog_Open = 'about:open',
  ChatList_ExitSearch = 'chatlist:exit-search',
  Debug_MaybeNetwork = 'debug:maybe_network',
}

type Handler = () => void

/** One place where named actions meet their handlers; keys, menus and the shell all emit here. */
export const ActionEmitter = {
  handlers: new Map<KeybindAction, Handler[]>(),
  registerHandler(action: KeybindAction, handler: Handler): void {
    this.handlers.set(action, [...(this.handlers.get(action) ?? []), handler])
  },
  unRegisterHandler(action: KeybindAction, handler: Handler): void {
    this.handlers.set(action, (this.handlers.get(action) ?? []).filter(h => h !== handler))
  },
  emitAction(action: KeybindAction): void {
    const list = this.handlers.get(action)
    if (!list || list.length === 0) return
    log.debug('fire action', action, list)
    for (const handler of list) handler()
  },
}

export function useKeyBindingAction(action: KeybindAction, handler: Handler): void {
  useEffect(() => {
    ActionEmitter.registerHandler(action, handler)
    return () => ActionEmitter.unRegisterHandler(action, handler)
  }, [action, handler])
}

// clearing the search hands the keyboard to the composer
ActionEmitter.registerHandler(KeybindAction.ChatList_ExitSearch, () => {
  ActionEmitter.emitAction(KeybindAction.ChatList_ClearSearchInput)
  ActionEmitter.emitAction(KeybindAction.Composer_Focus)
})
