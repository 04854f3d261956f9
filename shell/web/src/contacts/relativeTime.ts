import { differenceInDays, differenceInHours, differenceInMinutes, differenceInMonths, differenceInYears, format, isSameYear } from 'date-fns'
import type { Locale } from 'date-fns'
import type { TranslateFunction } from '../../shared/localize'
import { dateLocale } from './dateLocales'

export { dateLocale }

/** Whether a Date can hold the time: a peer's far-future or garbage timestamp would make every
 * date formatter throw and take the screen down with it. */
export const isShowableTime = (ms: number) => Number.isFinite(ms) && Math.abs(ms) <= 8.64e15

const currentLanguage = () => (typeof document !== 'undefined' ? document.documentElement.lang : 'en')

export function formatRelativeTime(
  timestamp: number,
  extended: boolean,
  tx: TranslateFunction,
  now: number = Date.now(),
  language: string = currentLanguage(),
): string {
  if (!isShowableTime(timestamp)) return ''
  const locale = dateLocale(language)
  const then = new Date(timestamp)
  const today = new Date(now)
  const time = (pattern: string) => format(then, pattern, { locale })
  if (differenceInYears(today, then) >= 1 || !isSameYear(today, then)) return time(extended ? 'PPp' : 'PP')
  if (differenceInMonths(today, then) >= 1 || differenceInDays(today, then) > 6) {
    const pattern = tx('timestamp_format_m_desktop')
    const monthDay = pattern && pattern !== 'timestamp_format_m_desktop' ? safeFormat(then, pattern, locale) : null
    return (monthDay ?? time('MMM d')) + (extended ? ' ' + time('p') : '')
  }
  if (differenceInDays(today, then) >= 1 || today.getDay() !== then.getDay()) return time('EEE') + (extended ? ' ' + time('p') : '')
  const hours = differenceInHours(today, then)
  if (hours >= 1) return tx('n_hours', String(hours), { quantity: hours })
  const minutes = differenceInMinutes(today, then)
  if (minutes >= 1) return tx('n_minutes', String(minutes), { quantity: minutes })
  return tx('now')
}

function safeFormat(date: Date, pattern: string, locale: Locale): string | null {
  try {
    return format(date, pattern, { locale })
  } catch {
    return null
  }
}

export const fullDateTime = (timestamp: number, language: string = currentLanguage()) =>
  isShowableTime(timestamp) ? format(new Date(timestamp), 'PPPPpp', { locale: dateLocale(language) }) : ''

export const UPDATE_PERIOD = 60_000
export const NO_UPDATE_AFTER = 24 * 60 * 60 * 1000

/** The shared table of live timestamps; one timer serves all of them. */
export class TimestampUpdater {
  private updaters = new Map<string, () => void>()
  private counter = 0

  /** Registers a timestamp element; old timestamps are rendered once and get no entry. */
  register(timestamp: number, createdAt: number, update: () => void): (() => void) | null {
    if (createdAt - timestamp > NO_UPDATE_AFTER) return null
    const key = timestamp + '-' + this.counter++
    this.updaters.set(key, update)
    return () => this.updaters.delete(key)
  }

  run(): void {
    for (const update of this.updaters.values()) update()
    if (this.counter >= 999) this.counter = 0
  }

  get size(): number {
    return this.updaters.size
  }
  get nextCounter(): number {
    return this.counter
  }
}

export const timestampUpdater = new TimestampUpdater()
if (typeof window !== 'undefined') {
  const tick = () => {
    if (!document.hidden) timestampUpdater.run()
  }
  setInterval(tick, UPDATE_PERIOD)
  window.addEventListener('focus', tick)
}
