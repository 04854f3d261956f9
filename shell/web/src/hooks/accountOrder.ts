export type DropIndicator = { index: number; position: 'top' | 'bottom' }

/**
 * The account order after dropping `dragged` on the entry at `drop.index`; null when the
 * drop changes nothing.
 */
export function reorderAccounts(ids: readonly number[], dragged: number, drop: DropIndicator): number[] | null {
  const from = ids.indexOf(dragged)
  if (from === -1) return null
  if (from === drop.index) {
    // dropped on itself: only moving past a neighbour counts
    const movesUp = drop.position === 'top' && from > 0
    const movesDown = drop.position === 'bottom' && from < ids.length - 1
    if (!movesUp && !movesDown) return null
  }
  const rest = ids.filter(id => id !== dragged)
  let target = drop.index
  if (from < drop.index) target -= 1
  if (drop.position === 'bottom') target += 1
  rest.splice(target, 0, dragged)
  return rest
}

export function dropPosition(pointerY: number, rect: { top: number; height: number }): 'top' | 'bottom' {
  return pointerY < rect.top + rect.height / 2 ? 'top' : 'bottom'
}
