import { isShowableTime } from '../contacts/relativeTime'

// one formatter per form: building one per row and render is what made long lists slow
const hourMinute = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' })
const weekday = new Intl.DateTimeFormat(undefined, { weekday: 'short' })
const monthDay = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' })

/** The short time of a list row: the hour today, the weekday this week, else the date. */
export function shortTimestamp(ms: number, now = Date.now()): string {
  if (!isShowableTime(ms)) return ''
  const d = new Date(ms)
  const age = now - ms
  if (age < 86400000 && new Date(now).getDate() === d.getDate()) return hourMinute.format(d)
  if (age < 6 * 86400000) return weekday.format(d)
  return monthDay.format(d)
}
