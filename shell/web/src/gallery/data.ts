// What the gallery shows of the core's records, read through useFetch and its kin: an answer
// that comes after a newer read has started (another tab or chat) is dropped, a message deleted
// meanwhile stays out of a list read before, and records load as their tiles are drawn.
import { useCallback, useEffect } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { AccountId, ChatId, Message, MessageLoadResult, MsgId, WebxdcMessageInfo } from '../backend/generated'
import { useFetch, useKeyedCache, usePatchedFetch } from '../hooks/useFetch'
import { tabViewTypes, type GalleryTab } from './tabs'

const log = getLogger('renderer/gallery/tiles')
const galleryLog = getLogger('renderer/gallery')

// a tile whose app cannot be read shows as broken: no error of the page
const readAppInfo = (accountId: AccountId, id: MsgId) =>
  BackendRemote.rpc.getWebxdcInfo(accountId, id).then(
    info => info,
    (error: unknown) => {
      log.warn('app info of a gallery tile', id, error)
      return 'error' as const
    },
  )

/** An app tile's info: null until read, 'error' when it cannot be. */
export function useAppTileInfo(accountId: AccountId, id: MsgId): WebxdcMessageInfo | null | 'error' {
  const fetch = useFetch(readAppInfo, [accountId, id])
  return fetch?.lingeringResult?.ok ? fetch.lingeringResult.value : null
}

export type TabContent = { tab: GalleryTab; ids: number[]; files: Message[] }

// newest first; the files tab has its records at once, for its search
const readTab = async (accountId: AccountId, chatId: ChatId | 'all', tab: GalleryTab, _again: number): Promise<TabContent> => {
  try {
    if (chatId === 0) throw new Error('chat id missing')
    const [first, second] = tabViewTypes(tab)
    const ids = await BackendRemote.rpc.getChatMedia(accountId, chatId === 'all' ? null : chatId, first, second, null)
    let files: Message[] = []
    if (tab === 'files') {
      const loaded = await BackendRemote.rpc.getMessages(accountId, ids)
      files = ids.map(id => loaded[id]).filter((r): r is MessageLoadResult & { kind: 'message' } => r?.kind === 'message')
      files.reverse()
    }
    return { tab, ids: [...ids].reverse(), files }
  } catch (error) {
    galleryLog.error('gallery tab not loaded', tab, error)
    throw error
  }
}
const NO_CONTENT: TabContent = { tab: 'webxdc_apps', ids: [], files: [] }
const readRecords = (accountId: AccountId, ids: number[]) => BackendRemote.rpc.getMessages(accountId, ids)

/** The shown tab's messages and the grid's records, loaded as their tiles are drawn: a tab
 * stays shown until the next one is read (or fails to be), a message deleted in the chat leaves
 * both at once, and `again` changing reads the tab again. */
export function useGalleryContent(accountId: AccountId, chatId: ChatId | 'all', tab: GalleryTab, again: number) {
  const content = usePatchedFetch(readTab, [accountId, chatId, tab, again], NO_CONTENT)
  const load = useCallback((ids: number[]) => readRecords(accountId, ids), [accountId])
  const records = useKeyedCache(load, accountId)
  const { patch } = content
  const { forget } = records
  useEffect(
    () =>
      onAVEvent(accountId, 'MsgDeleted', event => {
        if (chatId !== 'all' && event.chatId !== chatId) return
        patch(Promise.resolve(event.msgId), (s, gone) => ({ ...s, ids: s.ids.filter(id => id !== gone), files: s.files.filter(f => f.id !== gone) }))
        forget(event.msgId)
      }),
    [accountId, chatId, patch, forget],
  )
  return { shown: content.value!, loading: content.loading, records }
}
