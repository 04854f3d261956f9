// Which messages the media viewer pages through, and how it shows a file.
import type { Viewtype } from '../backend/generated'
import { isAudio, isImage, isVideo } from '../message/attachmentRules'

export enum NeighboringMediaMode {
  /** the media of the message's chat */
  Chat = 'Chat',
  /** the media of all chats */
  Global = 'Global',
  /** no previous or next */
  Off = 'Off',
}

/** The view types asked for: the message's own and, for pictures, the other kind of picture. */
export function mediaViewTypes(viewType: Viewtype): [Viewtype, Viewtype | null] {
  if (viewType === 'Image') return [viewType, 'Gif']
  if (viewType === 'Gif') return [viewType, 'Image']
  return [viewType, null]
}

/** The ids before and after `id` in `ids`; outside the list only the first entry comes next. */
export function neighbours(ids: readonly number[], id: number): { previous: number | null; next: number | null } {
  const at = ids.indexOf(id)
  if (at === -1) return { previous: null, next: ids[0] ?? null }
  return { previous: at > 0 ? ids[at - 1] : null, next: at + 1 < ids.length ? ids[at + 1] : null }
}

export type MediaKind = 'image' | 'audio' | 'video' | 'no-type' | 'unknown'

export function mediaKind(mime: string | null | undefined): MediaKind {
  if (!mime) return 'no-type'
  if (isImage(mime)) return 'image'
  if (isAudio(mime)) return 'audio'
  if (isVideo(mime)) return 'video'
  return 'unknown'
}

/** Small pictures are shown at twice their stored height. */
export const shownImageHeight = (stored: number): number | undefined => (stored > 0 && stored < 300 ? stored * 2 : undefined)
