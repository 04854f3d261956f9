// The public catalogue of webxdc apps: read through the core's HTTP fetch (so the proxy
// settings apply and the page itself opens no connection), prepared for the picker, searched.
import { getLogger } from '../../../shared/logger'
import type { RawClient } from '../../backend/generated'

const log = getLogger('renderer/app-picker')

declare const __APP_CATALOGUE_URL__: string | undefined

/**
 * The catalogue's base address; the list and every icon and archive lie under it. A catalogue
 * serves code that users add to their chats, so no address is built in: it is a setting of the
 * deployment's build (AVELIN_APP_CATALOGUE_URL), empty until set.
 */
export const AppStoreUrl: string = typeof __APP_CATALOGUE_URL__ === 'string' ? __APP_CATALOGUE_URL__ : ''
/** What the picker shows when the build names no catalogue. */
export const NO_CATALOGUE = 'This build of Avelin names no app catalogue.'
export const CATALOGUE_FILE = 'xdcget-lock.json'

export type AppCategory = 'home' | 'tool' | 'game'
export const CATEGORIES: AppCategory[] = ['home', 'tool', 'game']

export type AppInfo = {
  app_id: string
  tag_name: string
  url: string
  date: string
  description: string
  short_description: string
  source_code_url: string
  author: string
  name: string
  category: string
  cache_relname: string
  size: number
  icon_relname: string
}

export type HttpResponse = Awaited<ReturnType<RawClient['getHttpResponse']>>
export type Fetch = (url: string) => Promise<HttpResponse>

/** The body's bytes as a UTF-8 JSON list; null (and a critical log line) when it is not one. */
function decodeList(blob: string): AppInfo[] | null {
  try {
    const bytes = Uint8Array.from(atob(blob), c => c.charCodeAt(0))
    const list: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes))
    if (!Array.isArray(list)) throw new Error('the catalogue is not a list')
    return list as AppInfo[]
  } catch (error) {
    log.critical('the app catalogue could not be read', error)
    return null
  }
}

/**
 * The catalogue, newest first, each entry with its short description, author and a long
 * local date. Throws with the text to show when the list cannot be had.
 */
export async function loadCatalogue(fetch: Fetch, formatDate: (date: Date) => string, base = AppStoreUrl): Promise<AppInfo[]> {
  if (!base) throw new Error(NO_CATALOGUE)
  const response = await fetch(base + CATALOGUE_FILE)
  const list = decodeList(response.blob)
  if (!list) throw new Error('Received `null` response from ' + base)
  const apps = list.slice().sort((a, b) => Date.parse(b.date) - Date.parse(a.date))
  return apps.map(app => {
    const [first, ...rest] = String(app.description ?? '').split('\n')
    return {
      ...app,
      short_description: first,
      description: rest.join('\n'),
      // an address that does not parse fails the whole load, which the picker shows
      author: new URL(app.source_code_url).pathname.split('/').filter(Boolean)[0] ?? '',
      date: formatDate(new Date(app.date)),
    }
  })
}

export const iconDataUrl = (response: HttpResponse) => (response.blob ? 'data:image/png;base64,' + response.blob : null)

/**
 * Fetches every app's icon, handing them over in batches: after every tenth answer and
 * after the last. A failed icon is left out.
 */
export async function fetchIcons(apps: AppInfo[], fetch: Fetch, onBatch: (icons: Record<string, string>) => void, base = AppStoreUrl): Promise<void> {
  let batch: Record<string, string> = {}
  let answered = 0
  await Promise.all(
    apps.map(async app => {
      try {
        const icon = iconDataUrl(await fetch(base + app.icon_relname))
        if (icon) batch[app.app_id] = icon
      } catch (error) {
        log.warn('app icon not fetched', app.app_id, error)
      }
      answered++
      if (answered % 10 === 0 || answered === apps.length) {
        const done = batch
        batch = {}
        onBatch(done)
      }
    }),
  )
}

/** Offline: loading failed and the account is known not to be connected. */
export const isOffline = (connectivity: number | null) => connectivity !== null && connectivity !== 4000

/**
 * The apps matching the search, best first: the author equals the text, then the name
 * begins with it, contains it, then the short description contains it. "home" shows every
 * category, the others only their own.
 */
export function searchApps(apps: AppInfo[], text: string, category: string): AppInfo[] {
  const q = text.toLowerCase()
  const groups: AppInfo[][] = [[], [], [], []]
  for (const app of apps) {
    const name = app.name.toLowerCase()
    if (q !== '' && app.author.toLowerCase() === q) groups[0].push(app)
    else if (name.startsWith(q)) groups[1].push(app)
    else if (name.includes(q)) groups[2].push(app)
    else if (app.short_description.toLowerCase().includes(q)) groups[3].push(app)
  }
  const found = groups.flat()
  return category === 'home' ? found : found.filter(app => app.category === category)
}
