// The gallery grid's arithmetic, apart from the DOM: tile sizes per tab and which
// records a drawn range still needs.
import type { GalleryTab } from './tabs'

const MIN_ITEM_WIDTH: Partial<Record<GalleryTab, number>> = { webxdc_apps: 265, audio: 322 }
const DEFAULT_MIN_ITEM_WIDTH = 160
const FIXED_ITEM_HEIGHT: Partial<Record<GalleryTab, number>> = { webxdc_apps: 61, audio: 94 }

export type GridLayout = { itemsPerRow: number; itemWidth: number; itemHeight: number; rows: number }

/** Tiles for a usable width (scroll bar already taken off): square unless the tab fixes a height. */
export function gridLayout(tab: GalleryTab, usableWidth: number, count: number): GridLayout {
  const width = Math.max(0, usableWidth)
  const itemsPerRow = Math.max(1, Math.floor(width / (MIN_ITEM_WIDTH[tab] ?? DEFAULT_MIN_ITEM_WIDTH)))
  const itemWidth = width / itemsPerRow
  return { itemsPerRow, itemWidth, itemHeight: FIXED_ITEM_HEIGHT[tab] ?? itemWidth, rows: Math.ceil(count / itemsPerRow) }
}

/** Extra rows drawn on each side of the visible ones. */
export const overscanRows = (itemsPerRow: number) => 10 * itemsPerRow

export type CellRange = { rowStart: number; rowStop: number; columnStart: number; columnStop: number }

/** A range of rows and columns as item indexes, both ends included, never past the last item. */
export function itemIndexes(range: CellRange, itemsPerRow: number, count: number): { start: number; stop: number } | null {
  if (count === 0) return null
  const start = range.rowStart * itemsPerRow + range.columnStart
  const stop = Math.min(range.rowStop * itemsPerRow + range.columnStop, count - 1)
  return start > stop ? null : { start, stop }
}

/** The ids of `ids[start..stop]` that are neither cached nor being loaded. */
export function idsToLoad(
  ids: readonly number[],
  range: { start: number; stop: number } | null,
  isCached: (id: number) => boolean,
  isLoading: (id: number) => boolean,
): number[] {
  if (!range) return []
  return ids.slice(range.start, range.stop + 1).filter(id => !isCached(id) && !isLoading(id))
}
