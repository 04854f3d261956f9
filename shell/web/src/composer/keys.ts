type Key = { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }

/** What a key does in the message input: send, hand arrow up over, or nothing special. */
export function composerKeyAction(e: Key, enterKeySends: boolean, text: string): 'send' | 'arrow-up-empty' | null {
  if (e.key === 'Enter') {
    if (e.ctrlKey || e.metaKey) return 'send'
    if (!e.shiftKey && enterKeySends) return 'send'
    return null
  }
  if (e.key === 'ArrowUp' && !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey && text.trim() === '') return 'arrow-up-empty'
  return null
}
