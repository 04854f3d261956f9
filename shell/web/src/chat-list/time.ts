/** The short time of a list row: the hour today, the weekday this week, else the date. */
export function shortTimestamp(ms: number, now = Date.now()): string {
  const d = new Date(ms)
  const age = now - ms
  if (age < 86400000 && new Date(now).getDate() === d.getDate()) return d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
  if (age < 6 * 86400000) return d.toLocaleDateString(undefined, { weekday: 'short' })
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })
}
