import type { MessageListItem } from '../backend/generated'

export const PAGE_SIZE = 11
export const HALF_PAGE = Math.ceil(PAGE_SIZE / 2)
/** The most items the list keeps rendered: every item on the page costs the browser work in
 * each frame (layout, paint, hit testing), a few milliseconds a thousand on a slow machine. */
export const MAX_WINDOW = 200

/** The window a chat opens with: its last twelve items, or none for an empty chat. */
export function initialWindow(length: number): { oldest: number; newest: number } {
  if (length === 0) return { oldest: -1, newest: -1 }
  return { oldest: Math.max(length - 1 - PAGE_SIZE, 0), newest: length - 1 }
}

/** Up to thirteen items around index i, the target in the middle where the list allows. */
export function jumpWindow(i: number, length: number): { oldest: number; newest: number } {
  let oldest = Math.max(i - HALF_PAGE, 0)
  let newest = Math.min(i + HALF_PAGE, length - 1)
  const newerSide = length - 1 - i
  const olderSide = i
  if (newerSide < HALF_PAGE) oldest = Math.max(oldest - (HALF_PAGE - newerSide), 0)
  else if (olderSide < HALF_PAGE) newest = Math.min(newest + (HALF_PAGE - olderSide), length - 1)
  return { oldest, newest }
}

/** The items this list shows: a newer core may send kinds of its own, which have no place here. */
export const knownItems = (items: MessageListItem[]): MessageListItem[] => items.filter(i => i.kind === 'message' || i.kind === 'dayMarker')

export function sameItem(a: MessageListItem, b: MessageListItem): boolean {
  if (a.kind === 'message' && b.kind === 'message') return a.msg_id === b.msg_id
  if (a.kind === 'dayMarker' && b.kind === 'dayMarker') return a.timestamp === b.timestamp
  return false
}

/**
 * Where the newly arrived items begin in the refetched list: after the old last item,
 * the last item when the old list was empty, −1 when the old last item is gone.
 */
export function incomingStartIndex(oldList: MessageListItem[], newList: MessageListItem[]): number {
  if (oldList.length === 0) return newList.length - 1
  const last = oldList[oldList.length - 1]
  // search from the end: the old last item is near the end of the new list
  for (let i = newList.length - 1; i >= 0; i--) {
    if (sameItem(newList[i], last)) return i + 1 < newList.length ? i + 1 : i
  }
  return -1
}

/** The range the next older page loads, or null when there is nothing older. */
export function topPageRange(oldest: number, newest: number, length: number): { from: number; to: number } | null {
  if (oldest === 0) return null
  if (oldest === -1) {
    if (newest === -1) return null
    // the first arrival in a chat that was empty when opened: everything before it
    return length - 1 > 0 ? { from: 0, to: length - 2 } : null
  }
  const from = Math.max(oldest - PAGE_SIZE, 0)
  return from < oldest ? { from, to: oldest - 1 } : null
}

/** The window after a page came in at one end: the other end drops what goes beyond
 * MAX_WINDOW items, which the view's paging loads again when the list comes back to it. */
export function boundedWindow(oldest: number, newest: number, grownAt: 'top' | 'bottom'): { oldest: number; newest: number } {
  if (oldest === -1 || newest - oldest < MAX_WINDOW) return { oldest, newest }
  return grownAt === 'top' ? { oldest, newest: oldest + MAX_WINDOW - 1 } : { oldest: newest - MAX_WINDOW + 1, newest }
}

/** The records of the items within oldest..newest and of the chat's newest jump window (a jump
 * down shows at once); those of items the window dropped go, as the view's paging loads them
 * again when the list comes back to them: kept, a long scroll or a long burst of arrivals
 * would hold every message it passed. */
export function windowedCache<T>(cache: Record<number, T>, items: MessageListItem[], oldest: number, newest: number): Record<number, T> {
  const kept: Record<number, T> = {}
  const keep = (from: number, to: number) => {
    for (let i = Math.max(from, 0); i <= to && i < items.length; i++) {
      const item = items[i]
      if (item.kind === 'message' && cache[item.msg_id] !== undefined) kept[item.msg_id] = cache[item.msg_id]
    }
  }
  keep(oldest === -1 ? newest : oldest, newest)
  keep(items.length - 1 - 2 * HALF_PAGE, items.length - 1)
  return kept
}

/** The range the next newer page loads, or null when the window reaches the end. */
export function bottomPageRange(newest: number, length: number): { from: number; to: number } | null {
  const from = newest + 1
  if (from >= length) return null
  const to = Math.min(from + PAGE_SIZE, length - 1)
  return to >= from ? { from, to } : null
}
