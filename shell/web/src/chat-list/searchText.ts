import type { TranslateFunction } from '../../shared/localize'
import { graphemeStart } from '../../shared/util'
import { findInName } from '../gallery/fileSearch'

/** Where a search hit is cut so that the match stays in view, and the bold part. */
export function searchExcerpt(text: string, query: string): { before: string; match: string; after: string } {
  // found in the text itself: a lower-cased copy can be longer, and its places are not the text's
  const found = query ? findInName(text, query) : null
  if (!found) return { before: text, match: '', after: '' }
  const at = found.before.length
  const start = at > 50 ? graphemeStart(text, at - 20) : 0
  return { before: (start > 0 ? '...' : '') + text.slice(start, at), match: found.match, after: found.after }
}

// the core stops a global search at this many hits
const SEARCH_LIMIT = 1000

export function messageCountLabel(count: number, tx: TranslateFunction): string {
  if (count === SEARCH_LIMIT) return tx('n_messages', '1000+', { quantity: 'other' })
  return tx('n_messages', String(count), { quantity: count }).toUpperCase()
}

/** The list flags of `get_chatlist_entries`: archived only in the archive view without a query. */
export const chatListFlags = (showArchived: boolean, query: string) => (showArchived && !query ? 1 : 0)

export type SectionHeights = { chats: number; contacts: number; messages: number }

/** Heights of the three search sections in a list `height` pixels high. */
export function searchSectionHeights(
  height: number,
  counts: { chats: number; contacts: number },
  rows: { chat: number; contact: number; message: number; divider: number },
  extraRows: number,
): SectionHeights {
  const chats = Math.max(0, Math.min(height / 3 - rows.divider, counts.chats * rows.chat))
  const contacts = Math.max(0, Math.min(height / 3 - rows.divider, counts.contacts * rows.contact))
  const messages = Math.max(0, height - (3 * rows.divider + chats + contacts + extraRows * rows.message))
  return { chats, contacts, messages }
}
