import React, { useEffect, useMemo, useRef, useState } from 'react'
import { onAVEvent } from '../../backend-com'
import { useDialog } from '../../components/DialogStack'
import Icon from '../../components/Icon'
import { useTranslationFunction } from '../../i18n'
import AppDetails from './AppDetails'
import { type AppInfo, CATEGORIES, fetchIcons, searchApps } from './catalogue'
import { httpFetch, useAppCatalogue } from './data'
import { ShownName } from '../../components/ShownName'
import type { AccountId } from '../../backend/generated'

/** An app's icon; without one the outline picture, drawn in the theme's icon colour. */
export function AppIcon({ src }: { src: string | undefined }) {
  return src ? <img className="app-icon" src={src} alt="" /> : <span className="app-icon no-icon" aria-hidden="true" />
}

const CATEGORY_LABEL = { home: 'home', tool: 'tools', game: 'games' } as const


/** The catalogue of webxdc apps above the composer: search, categories, details, pick. */
export default function AppPicker({ accountId, onAppSelected, onClose }: { accountId: AccountId; onAppSelected: (app: AppInfo) => void; onClose: () => void }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const load = useAppCatalogue(accountId)
  const [search, setSearch] = useState('')
  const [category, setCategory] = useState<string>('home')
  const [icons, setIcons] = useState<Record<string, string>>({})
  const panel = useRef<HTMLDivElement>(null)
  const input = useRef<HTMLInputElement>(null)

  const fetch = httpFetch(accountId)

  // the icons, and again whenever the connection changes
  const apps = load.state === 'ready' ? load.apps : null
  useEffect(() => {
    if (!apps) return
    let live = true
    const fetchAll = () => void fetchIcons(apps, fetch, batch => live && setIcons(known => ({ ...known, ...batch })))
    fetchAll()
    const off = onAVEvent(accountId, 'ConnectivityChanged', fetchAll)
    return () => {
      live = false
      off()
    }
  }, [apps, accountId])

  // searching is what the panel opens for; the focus moves in once the menu that opened it
  // has handed the focus back to its button
  useEffect(() => {
    const frame = requestAnimationFrame(() => input.current?.focus())
    return () => cancelAnimationFrame(frame)
  }, [])

  // a click outside closes the panel; clicks in dialogs above it (the details) do not
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      const target = event.target as Element | null
      if (!target || panel.current?.contains(target) || target.closest('dialog')) return
      onClose()
    }
    // the opening click must not close it
    const timer = setTimeout(() => document.addEventListener('mousedown', onDown))
    return () => {
      clearTimeout(timer)
      document.removeEventListener('mousedown', onDown)
    }
  }, [onClose])

  // Escape closes it too, but while a dialog above it (the details) is open the key is the dialog's
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || document.querySelector('dialog[open]')) return
      onClose()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [onClose])

  const shown = useMemo(() => (apps ? searchApps(apps, search, category) : []), [apps, search, category])

  const openDetails = (app: AppInfo) =>
    openDialog(AppDetails, {
      app,
      icon: icons[app.app_id],
      onSearchAuthor: (author: string) => {
        setSearch(author)
        input.current?.focus()
      },
      onAdd: () => onAppSelected(app),
    })

  let list: React.ReactNode
  if (load.state === 'loading') list = <p className="app-picker-note">{tx('loading')}</p>
  else if (load.state === 'failed')
    list = (
      <p className="app-picker-note error" data-testid="app-picker-error">
        {load.offline ? tx('offline') : tx('error_x', 'Failed to fetch apps:\n' + load.error)}
      </p>
    )
  else
    list = shown.map(app => (
      <button type="button" key={app.app_id} className="app-picker-item" onClick={() => openDetails(app)} data-app-id={app.app_id}>
        <AppIcon src={icons[app.app_id]} />
        <span className="app-text">
          <ShownName className="app-name" name={app.name} />
          <span className="app-description">{app.short_description}</span>
          <span className="app-author">{app.author}</span>
        </span>
      </button>
    ))

  return (
    <div ref={panel} className="app-picker" role="region" aria-label={tx('webxdc_apps')} data-testid="app-picker">
      <div className="app-picker-search">
        <input
          ref={input}
          type="search"
          className="app-picker-search-input"
          placeholder={tx('search')}
          aria-label={tx('search')}
          value={search}
          onChange={e => setSearch(e.target.value)}
          data-testid="app-picker-search"
        />
        {search && (
          <button type="button" className="app-picker-clear" aria-label={tx('delete')} title={tx('delete')} onClick={() => setSearch('')}>
            <Icon icon="cross" size={16} />
          </button>
        )}
      </div>
      <div className="app-picker-list" data-testid="app-picker-list">
        {list}
      </div>
      <div className="app-picker-tabs" role="tablist">
        {CATEGORIES.map(c => (
          <button
            type="button"
            role="tab"
            key={c}
            aria-selected={category === c}
            className={'app-picker-tab ' + c + (category === c ? ' selected' : '')}
            onClick={() => setCategory(c)}
            data-testid={'app-picker-tab-' + c}
          >
            <span className="tab-picture" aria-hidden="true" />
            <span className="tab-title">{tx(CATEGORY_LABEL[c])}</span>
          </button>
        ))}
      </div>
    </div>
  )
}
