// The code points a TrueType font maps, as a CSS unicode-range: a face with a range is fetched
// only when text needs one of them, not whenever a font before it in a list is still loading.
import { readFileSync } from 'node:fs'

/** Code points of the font's Unicode cmap subtable (format 12, or format 4 for the BMP). */
export function mappedCodePoints(path) {
  const font = readFileSync(path)
  const tables = font.readUInt16BE(4)
  let cmap = -1
  for (let i = 0; i < tables; i++) {
    const record = 12 + i * 16
    if (font.toString('latin1', record, record + 4) === 'cmap') cmap = font.readUInt32BE(record + 8)
  }
  if (cmap < 0) throw new Error(`${path}: no cmap table`)
  const subtables = []
  for (let i = 0; i < font.readUInt16BE(cmap + 2); i++) {
    const record = cmap + 4 + i * 8
    const offset = cmap + font.readUInt32BE(record + 4)
    subtables.push({ platform: font.readUInt16BE(record), offset, format: font.readUInt16BE(offset) })
  }
  const points = []
  const full = subtables.find(t => t.format === 12 && (t.platform === 3 || t.platform === 0))
  if (full) {
    for (let g = 0; g < font.readUInt32BE(full.offset + 12); g++) {
      const group = full.offset + 16 + g * 12
      for (let c = font.readUInt32BE(group); c <= font.readUInt32BE(group + 4); c++) points.push(c)
    }
    return points
  }
  const bmp = subtables.find(t => t.format === 4 && (t.platform === 3 || t.platform === 0))
  if (!bmp) throw new Error(`${path}: no Unicode cmap subtable`)
  const segments = font.readUInt16BE(bmp.offset + 6) / 2
  const ends = bmp.offset + 14
  const starts = ends + segments * 2 + 2
  for (let s = 0; s < segments; s++) {
    const end = font.readUInt16BE(ends + s * 2)
    for (let c = font.readUInt16BE(starts + s * 2); c <= end && c !== 0xffff; c++) points.push(c)
  }
  return points
}

/** `points` from `from` on as a unicode-range value ("U+A9, U+2000-206F, ..."). */
export function unicodeRange(points, from = 0) {
  const sorted = [...new Set(points)].filter(c => c >= from).sort((a, b) => a - b)
  const ranges = []
  for (const c of sorted) {
    const last = ranges.at(-1)
    if (last && c === last[1] + 1) last[1] = c
    else ranges.push([c, c])
  }
  const hex = c => c.toString(16).toUpperCase()
  return ranges.map(([a, b]) => (a === b ? `U+${hex(a)}` : `U+${hex(a)}-${hex(b)}`)).join(', ')
}
