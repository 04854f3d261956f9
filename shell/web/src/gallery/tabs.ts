// The gallery's tabs: which message view types each lists, and what an empty one says.
import type { Viewtype } from '../backend/generated'

export type GalleryTab = 'webxdc_apps' | 'images' | 'video' | 'audio' | 'files'

type TabInfo = {
  viewTypes: readonly [Viewtype] | readonly [Viewtype, Viewtype]
  emptyHint: string
  emptyHintAllChats: string
}

/** In the order they are shown; the tab id is also its label key. */
export const TABS: Readonly<Record<GalleryTab, TabInfo>> = {
  webxdc_apps: { viewTypes: ['Webxdc'], emptyHint: 'tab_webxdc_empty_hint', emptyHintAllChats: 'all_apps_empty_hint' },
  images: { viewTypes: ['Gif', 'Image'], emptyHint: 'tab_image_empty_hint', emptyHintAllChats: 'tab_all_media_empty_hint' },
  video: { viewTypes: ['Video'], emptyHint: 'tab_video_empty_hint', emptyHintAllChats: 'tab_all_media_empty_hint' },
  audio: { viewTypes: ['Audio', 'Voice'], emptyHint: 'tab_audio_empty_hint', emptyHintAllChats: 'tab_all_media_empty_hint' },
  files: { viewTypes: ['File'], emptyHint: 'tab_docs_empty_hint', emptyHintAllChats: 'all_files_empty_hint' },
}

export const TAB_ORDER = Object.keys(TABS) as GalleryTab[]

/** The first and second view type of the media request; the second is null for one-type tabs. */
export function tabViewTypes(tab: GalleryTab): [Viewtype, Viewtype | null] {
  const [first, second] = TABS[tab].viewTypes
  return [first, second ?? null]
}

export const emptyHint = (tab: GalleryTab, allChats: boolean) => (allChats ? TABS[tab].emptyHintAllChats : TABS[tab].emptyHint)

/** Tabs whose header shows the date of the first visible item. */
export const showsDateLabel = (tab: GalleryTab) => tab === 'images' || tab === 'video' || tab === 'audio'
