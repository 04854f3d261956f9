import type { Reactions } from '../backend/generated'

/** How many emoji fit a bubble of the given width. */
export function emojiPlaces(width: number): number {
  if (width <= 234) return 1
  return Math.round((width - 200) / 34)
}

export type VisibleReactions = { shown: Reactions['reactions']; overflow: number }

export function visibleReactions(reactions: Reactions['reactions'], width: number): VisibleReactions {
  let places = emojiPlaces(width)
  // a lone "+1" would take the room of the emoji it hides
  if (reactions.length - places <= 1) return { shown: reactions.slice(0, places + 1), overflow: 0 }
  const shown = reactions.slice(0, places)
  const total = reactions.reduce((sum, r) => sum + r.count, 0)
  places = shown.reduce((sum, r) => sum + r.count, 0)
  return { shown, overflow: total - places }
}

export const DEFAULT_EMOJI = ['👍', '👎', '❤️', '😂', '🙁']

export const ownReaction = (reactions: Reactions | null | undefined): string | null =>
  reactions?.reactionsByContact[1]?.[0] ?? null
