// What the map draws from the status updates: tracks split at pauses, short labels, ages, and
// the escaping of every payload value before it reaches the page's markup.

export type Position = {
  lat: number
  lng: number
  timestamp: number // unix seconds
  contactId: number
  name: string
  color: string
  label?: string
}

export type PointOfInterest = {
  lat: number
  lng: number
  timestamp: number
  label: string
  name: string
  color: string
}

/** More than this between two positions of one contact starts a new line. */
export const TRACK_GAP_SECONDS = 5 * 60

const nbsp = '\u00a0'

/** `<`, `>`, `&` and U+00A0 to U+9999 as numeric character references. */
export function escapeHtml(text: string): string {
  return text.replace(/[<>&\u00a0-\u9999]/g, c => `&#${c.charCodeAt(0)};`)
}

/** As `escapeHtml`, for a double-quoted attribute value. */
export function escapeAttribute(text: string): string {
  return escapeHtml(text).replace(/"/g, '&#34;')
}

/** A label short enough to stand under a pin: long ones cut, very short ones padded. */
export function shortLabel(label: string): string {
  if (label.length > 9) return label.substring(0, 8).trim() + '..'
  if (label.length <= 4) {
    const pad = nbsp.repeat(Math.floor((7 - label.length) / 2))
    return pad + label + pad
  }
  return label
}

/**
 * A contact's positions as lines, in time order: a pause of more than five minutes starts a
 * new one; a line of one point holds it twice so that it is drawn.
 */
export function splitTrack(positions: Position[]): [number, number][][] {
  const sorted = [...positions].sort((a, b) => a.timestamp - b.timestamp)
  const lines: [number, number][][] = []
  let last: Position | null = null
  for (const p of sorted) {
    if (!last || p.timestamp - last.timestamp > TRACK_GAP_SECONDS) lines.push([])
    lines[lines.length - 1].push([p.lat, p.lng])
    last = p
  }
  for (const line of lines) if (line.length === 1) line.push(line[0])
  return lines
}

/** How old a contact's last position is, or null while it is recent (shown as online). */
export function ageText(lastTimestamp: number, nowSeconds: number): string | null {
  const age = nowSeconds - lastTimestamp
  if (age > 3600) return `${Math.floor(age / 3600)}h ago`
  if (age > 1800) return '½h ago'
  if (age > 900) return '¼h ago'
  return null
}

const isCoordinate = (v: unknown, limit: number): v is number =>
  typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= limit

/** A payload as the map's position or point, or null when it is neither. */
export function readPayload(payload: unknown): { kind: 'position'; value: Position } | { kind: 'poi'; value: PointOfInterest } | null {
  if (typeof payload !== 'object' || payload === null) return null
  const p = payload as Record<string, unknown>
  if (p.action !== 'pos' || !isCoordinate(p.lat, 90) || !isCoordinate(p.lng, 180)) return null
  if (typeof p.timestamp !== 'number' || !Number.isFinite(p.timestamp)) return null
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  if (p.independent === true) {
    return {
      kind: 'poi',
      value: { lat: p.lat, lng: p.lng, timestamp: p.timestamp, label: text(p.label), name: text(p.name), color: text(p.color) },
    }
  }
  if (typeof p.contactId !== 'number') return null
  return {
    kind: 'position',
    value: {
      lat: p.lat,
      lng: p.lng,
      timestamp: p.timestamp,
      contactId: p.contactId,
      name: text(p.name),
      color: text(p.color),
      label: typeof p.label === 'string' ? p.label : undefined,
    },
  }
}

/** The status update that shares a point of interest. */
export function pointUpdate(lat: number, lng: number, label: string, selfName: string, nowSeconds: number) {
  return { payload: { action: 'pos', independent: true, timestamp: nowSeconds, lat, lng, label, name: selfName, color: '#888' } }
}
