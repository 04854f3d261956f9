/** What the chat background setting asks for, and the value to store back when it is an old form. */
export type Background = { image: string | null; color: string | null; migrated: string | null; unreadable: boolean }

export function readBackground(value: string | undefined | null, baseName = (p: string) => p.split(/[\\/]/).pop() ?? p): Background {
  const none = { image: null, color: null, migrated: null, unreadable: false }
  if (!value || value === 'var(--chatViewBg)') return none
  if (value.startsWith('url')) {
    // the old absolute path form: url("…")
    const migrated = 'img: ' + baseName(value.slice(5, -2))
    return { ...readBackground(migrated), migrated }
  }
  if (value.startsWith('#')) {
    const migrated = 'color: ' + value
    return { ...readBackground(migrated), migrated }
  }
  if (value.startsWith('img: ')) return { ...none, image: value.slice(5) }
  if (value.startsWith('color: ')) return { ...none, color: value.slice(7) }
  return { ...none, unreadable: true }
}
