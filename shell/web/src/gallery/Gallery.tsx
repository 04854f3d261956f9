// The apps, pictures, films, sounds and files of one chat or of all chats, in tabs.
import React, { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual'
import type { Message, MessageLoadResult, AccountId, ChatId } from '../backend/generated'
import { showMessageInChat } from '../chat/ChatContext'
import { useDialog } from '../components/DialogStack'
import { RovingTabindexProvider, useRovingTabindex } from '../components/RovingTabindex'
import FullscreenMedia, { NeighboringMediaMode } from '../dialogs/FullscreenMedia'
import { useTranslationFunction, useTranslationWritingDirection } from '../i18n'
import { useMeasured } from '../hooks/useMeasured'
import { useSettingsStore } from '../stores'
import { matchingFiles } from './fileSearch'
import { gridLayout, idsToLoad, itemIndexes, overscanRows } from './grid'
import { emptyHint, showsDateLabel, TAB_ORDER, type GalleryTab } from './tabs'
import { GalleryTile, type TileKind } from './tiles'
import { isShowableTime } from '../contacts/relativeTime'
import { useServices } from '../services'
import type { KeyedCache } from '../hooks/useFetch'
import { useGalleryContent } from './data'

const FILE_ROW_HEIGHT = 60
const FILE_OVERSCAN = 10

const TILE_KIND: Record<GalleryTab, TileKind> = { webxdc_apps: 'app', images: 'image', video: 'video', audio: 'audio', files: 'file' }

/** The width of a vertical scroll bar in this document, from a hidden probe. */
function scrollbarWidth(): number {
  const probe = document.createElement('div')
  probe.className = 'gallery-scrollbar-probe'
  document.body.appendChild(probe)
  const width = probe.offsetWidth - probe.clientWidth
  probe.remove()
  return width
}

export default function Gallery({ chatId, onClose }: { chatId: ChatId | 'all'; onClose: () => void }) {
  const tx = useTranslationFunction()
  const accountId = useServices().selectedAccountId!
  const allChats = chatId === 'all'
  const { openDialog } = useDialog()
  const [settings] = useSettingsStore()
  const keepAspectRatio = settings?.desktopSettings.galleryImageKeepAspectRatio ?? false
  const [query, setQuery] = useState('')
  // first shown: the apps; another chat: start over on the images
  const [asked, setAsked] = useState<{ chatId: ChatId | 'all'; tab: GalleryTab; again: number }>({ chatId, tab: 'webxdc_apps', again: 0 })
  if (asked.chatId !== chatId) setAsked({ chatId, tab: 'images', again: 0 })
  const { shown, loading, records: cache } = useGalleryContent(accountId, chatId, asked.chatId === chatId ? asked.tab : 'images', asked.again)
  const { tab, ids } = shown
  // the date label belongs to the tab whose grid named the tile
  const [firstVisible, setFirstVisible] = useState<{ tab: GalleryTab; id: number | null }>({ tab, id: null })
  const onFirstVisible = useCallback((id: number | null) => setFirstVisible({ tab, id }), [tab])
  // the tab shown is read again
  const selectTab = (t: GalleryTab) => setAsked(a => ({ ...a, tab: t, again: t === a.tab ? a.again + 1 : a.again }))

  const openFullscreen = (message: Message) =>
    openDialog(FullscreenMedia, { msg: message, neighboringMedia: allChats ? NeighboringMediaMode.Global : NeighboringMediaMode.Chat })
  const showInChat = (message: Message) => {
    onClose()
    showMessageInChat(accountId, message)
  }

  const firstRecord = firstVisible.tab === tab && firstVisible.id !== null ? cache.records.get(firstVisible.id) : undefined
  const dateLabel = firstRecord?.kind === 'message' ? longDate(firstRecord.timestamp) : ''
  const files = tab === 'files' ? matchingFiles(shown.files, query) : []

  let body: React.ReactNode
  if (ids.length === 0 && !loading) {
    body = (
      <div className="gallery-empty" data-testid="gallery-empty">
        {tx(emptyHint(tab, allChats))}
      </div>
    )
  } else if (tab === 'files') {
    body =
      files.length === 0 && !loading ? (
        <div className="gallery-empty" data-testid="gallery-no-result">
          {tx('search_no_result_for_x', query)}
        </div>
      ) : (
        <FileList files={files} accountId={accountId} query={query} onShowInChat={showInChat} />
      )
  } else {
    body = (
      <MediaGrid
        key={tab}
        tab={tab}
        ids={ids}
        accountId={accountId}
        cache={cache}
        keepAspectRatio={keepAspectRatio}
        onFirstVisible={onFirstVisible}
        onOpenFullscreen={openFullscreen}
        onShowInChat={showInChat}
      />
    )
  }

  return (
    <div className="gallery" data-testid="gallery" data-tab={tab} data-loading={loading}>
      <div className="gallery-header">
        <TabList selected={tab} onSelect={selectTab} />
        {showsDateLabel(tab) && (
          <span className="gallery-date" data-testid="gallery-date">
            {dateLabel}
          </span>
        )}
        {tab === 'files' && (
          <input
            type="search"
            className="av-search-field gallery-search"
            placeholder={tx('search_files')}
            aria-label={tx('search_files')}
            value={query}
            spellCheck={false}
            onChange={e => setQuery(e.target.value)}
            data-testid="gallery-search"
          />
        )}
      </div>
      {body}
    </div>
  )
}

const longDate = (seconds: number) =>
  isShowableTime(seconds * 1000) ? new Date(seconds * 1000).toLocaleDateString(document.documentElement.lang || undefined, { dateStyle: 'long' }) : ''

function TabList({ selected, onSelect }: { selected: GalleryTab; onSelect: (tab: GalleryTab) => void }) {
  const ref = useRef<HTMLDivElement>(null)
  const tx = useTranslationFunction()
  return (
    <div className="gallery-tabs" role="tablist" aria-label={tx('apps_and_media')} ref={ref}>
      <RovingTabindexProvider wrapperElementRef={ref} direction="horizontal" className="gallery-tab-target">
        {TAB_ORDER.map(t => (
          <Tab key={t} tab={t} selected={t === selected} onSelect={onSelect} />
        ))}
      </RovingTabindexProvider>
    </div>
  )
}

function Tab({ tab, selected, onSelect }: { tab: GalleryTab; selected: boolean; onSelect: (tab: GalleryTab) => void }) {
  const tx = useTranslationFunction()
  const ref = useRef<HTMLButtonElement>(null)
  const roving = useRovingTabindex(ref)
  return (
    <button
      ref={ref}
      type="button"
      role="tab"
      aria-selected={selected}
      className={'av-tab gallery-tab ' + roving.className + (selected ? ' selected' : '')}
      tabIndex={roving.tabIndex}
      onKeyDown={roving.onKeydown}
      onFocus={roving.setAsActiveElement}
      onClick={() => onSelect(tab)}
      data-testid={'gallery-tab-' + tab}
    >
      {tx(tab)}
    </button>
  )
}

function MediaGrid(p: {
  tab: GalleryTab
  ids: number[]
  accountId: AccountId
  cache: KeyedCache<MessageLoadResult>
  keepAspectRatio: boolean
  onFirstVisible: (id: number | null) => void
  onOpenFullscreen: (m: Message) => void
  onShowInChat: (m: Message) => void
}) {
  const { tab, ids, cache } = p
  const scroller = useRef<HTMLDivElement>(null)
  const [scrollbar] = useState(scrollbarWidth)
  const width = useMeasured(scroller, el => el.offsetWidth)
  const layout = gridLayout(tab, width - scrollbar, ids.length)
  const visible = useRef<Range | null>(null)
  const virtualizer = useVirtualizer({
    count: layout.rows,
    getScrollElement: () => scroller.current,
    estimateSize: () => layout.itemHeight,
    overscan: overscanRows(layout.itemsPerRow),
    rangeExtractor: range => {
      visible.current = range
      return defaultRangeExtractor(range)
    },
  })
  // a new width changes every row's height
  useLayoutEffect(() => virtualizer.measure(), [virtualizer, layout.itemHeight])
  const rows = virtualizer.getVirtualItems()
  const lastColumn = layout.itemsPerRow - 1
  const drawn = rows.length ? itemIndexes({ rowStart: rows[0].index, rowStop: rows[rows.length - 1].index, columnStart: 0, columnStop: lastColumn }, layout.itemsPerRow, ids.length) : null
  const range = visible.current
  const shown = range && rows.length ? itemIndexes({ rowStart: range.startIndex, rowStop: range.endIndex, columnStart: 0, columnStop: lastColumn }, layout.itemsPerRow, ids.length) : null
  const firstShown = shown ? ids[shown.start] : null

  // after every render: what scrolled into view, or moved there as the list changed
  useEffect(() => {
    void cache.loadMissing(idsToLoad(ids, drawn, cache.isCached, cache.isLoading))
  })
  const { onFirstVisible } = p
  useEffect(() => onFirstVisible(firstShown ?? null), [firstShown, onFirstVisible])

  const kind = TILE_KIND[tab]
  const wrapper = useRef<HTMLDivElement>(null)
  return (
    <div ref={scroller} className={'gallery-grid ' + tab + (p.keepAspectRatio ? ' keep-aspect-ratio' : '')} data-testid="gallery-grid" data-items-per-row={layout.itemsPerRow}>
      <div ref={wrapper} role="list" style={{ height: virtualizer.getTotalSize(), width: Math.max(0, width - scrollbar), position: 'relative' }}>
        <RovingTabindexProvider wrapperElementRef={wrapper} direction="both">
          {rows.map(row => (
            <div key={row.index} className="gallery-row" style={{ transform: `translateY(${row.start}px)`, height: layout.itemHeight }}>
              {ids.slice(row.index * layout.itemsPerRow, (row.index + 1) * layout.itemsPerRow).map(id => {
                const load = cache.records.get(id)
                return (
                  <div key={id} role="listitem" className="gallery-cell" style={{ width: layout.itemWidth, height: layout.itemHeight }}>
                    {load && <GalleryTile kind={kind} msgId={id} load={load} accountId={p.accountId} onOpenFullscreen={p.onOpenFullscreen} onShowInChat={p.onShowInChat} />}
                  </div>
                )
              })}
            </div>
          ))}
        </RovingTabindexProvider>
      </div>
    </div>
  )
}

function FileList({ files, accountId, query, onShowInChat }: { files: Message[]; accountId: AccountId; query: string; onShowInChat: (m: Message) => void }) {
  const direction = useTranslationWritingDirection()
  const scroller = useRef<HTMLDivElement>(null)
  const wrapper = useRef<HTMLDivElement>(null)
  const virtualizer = useVirtualizer({
    count: files.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => FILE_ROW_HEIGHT,
    overscan: FILE_OVERSCAN,
  })
  return (
    <div ref={scroller} className="gallery-files" dir={direction} data-testid="gallery-files">
      <div ref={wrapper} role="list" style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        <RovingTabindexProvider wrapperElementRef={wrapper}>
          {virtualizer.getVirtualItems().map(item => {
            const file = files[item.index]
            return (
              <div key={file.id} role="listitem" className="gallery-file-row" style={{ transform: `translateY(${item.start}px)`, height: FILE_ROW_HEIGHT }}>
                <GalleryTile kind="file" msgId={file.id} load={{ kind: 'message', ...file }} accountId={accountId} query={query} onShowInChat={onShowInChat} />
              </div>
            )
          })}
        </RovingTabindexProvider>
      </div>
    </div>
  )
}
