// The data of the shortcut overview; the dialog showing it renders these entries.
export type KeyName = 'Control' | 'Meta' | 'Shift' | 'Alt' | 'Enter' | 'ArrowUp' | 'ArrowDown' | 'PageUp' | 'PageDown' | 'Tab' | 'Escape' | 'F1' | 'F5' | string
export type Combination = KeyName[]
export type CheatSheetEntry = { title: string; keys: Combination[] }

/** Control on every system but macOS, where it is Meta. */
export const ctrlOrCmd = (mac: boolean): KeyName => (mac ? 'Meta' : 'Control')

export function enterKeySendsKeyboardShortcuts(enterKeySends: boolean, mac = false): CheatSheetEntry[] {
  const c = ctrlOrCmd(mac)
  return enterKeySends
    ? [
        { title: 'send_message', keys: [['Enter'], [c, 'Enter']] },
        { title: 'insert_newline', keys: [['Shift', 'Enter']] },
      ]
    : [
        { title: 'send_message', keys: [[c, 'Enter']] },
        { title: 'insert_newline', keys: [['Enter'], ['Shift', 'Enter']] },
      ]
}

export function getKeybindings(settings: { enterKeySends: boolean }, mac = false): CheatSheetEntry[] {
  const c = ctrlOrCmd(mac)
  return [
    ...enterKeySendsKeyboardShortcuts(settings.enterKeySends, mac),
    { title: 'scroll_messages', keys: [['PageUp'], ['PageDown']] },
    { title: 'focus_search_input', keys: [[c, 'F']] },
    { title: 'search_in_chat', keys: [[c, 'Shift', 'F']] },
    { title: 'menu_new_chat', keys: [[c, 'N']] },
    { title: 'focus_message_input', keys: [['Control', 'M']] },
    { title: 'menu_help', keys: [['F1']] },
    { title: 'menu_settings', keys: mac ? [['Control', ','], ['Meta', ',']] : [['Control', ',']] },
    { title: 'force_refresh_network', keys: [['F5']] },
    {
      title: 'switch_between_chats',
      keys: [['Alt', 'ArrowUp'], ['Alt', 'ArrowDown'], ['Control', 'PageUp'], ['Control', 'PageDown'], ['Control', 'Tab'], ['Control', 'Shift', 'Tab']],
    },
    { title: 'menu_reply', keys: [['Control', 'ArrowUp'], ['Control', 'ArrowDown'], ['Escape']] },
  ]
}

const SYMBOLS: Record<string, string> = { Control: '^', Shift: '⇧', Alt: '⌥', Meta: '⌘', Enter: '↵' }
const ARROWS: Record<string, string> = { ArrowUp: '↑', ArrowDown: '↓' }

/** How one key is shown: its label, then its symbol after a blank. */
export function keyLabel(key: KeyName, language: string, mac = false): string {
  if (ARROWS[key]) return ARROWS[key]
  let label = key
  if (key === 'Control') label = language === 'de' ? 'Strg' : 'Ctrl'
  else if (key === 'Escape') label = 'Esc'
  else if (mac && key === 'Alt') label = 'Option'
  else if (mac && key === 'Meta') label = 'Command'
  return SYMBOLS[key] ? `${label} ${SYMBOLS[key]}` : label
}

export const combinationLabel = (keys: Combination, language: string, mac = false) => keys.map(k => keyLabel(k, language, mac)).join(' + ')
