export { ActionEmitter, KeybindAction, useKeyBindingAction } from './actions'
export { keyDownEvent2Action } from './keymap'
export { getKeybindings, enterKeySendsKeyboardShortcuts, keyLabel, combinationLabel } from './cheatsheet'
export { KeybindingsContextProvider } from './KeybindingsProvider'
