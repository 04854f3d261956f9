import { describe, expect, test } from 'vitest'
import { mappedCodePoints, unicodeRange } from '../build-tools/font-ranges.mjs'

const covers = (range: string, c: number) =>
  range.split(', ').some(part => {
    const [a, b = a] = part.slice(2).split('-').map(h => parseInt(h, 16))
    return c >= a && c <= b
  })

describe('font unicode ranges', () => {
  test.each([
    ['runs merge, singles stay, duplicates and order do not matter', [0x41, 0x2600, 0x43, 0x42, 0x42, 0x1f600, 0x1f601], 0, 'U+41-43, U+2600, U+1F600-1F601'],
    ['code points below the start are left out', [0x23, 0x30, 0x39, 0xa9, 0xae], 0xa9, 'U+A9, U+AE'],
    ['nothing left: an empty range', [0x20], 0xa9, ''],
  ])('%s', (_name, points, from, range) => {
    expect(unicodeRange(points, from)).toBe(range)
  })

  test('the emoji font maps its emoji and flag tags, and its range leaves out ASCII', () => {
    const points = mappedCodePoints('/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf')
    expect(points).toEqual(expect.arrayContaining([0x1f600, 0x1f44d, 0x2764, 0x200d, 0xe0067]))
    const range = unicodeRange(points, 0xa9)
    expect(range.startsWith('U+A9, ')).toBe(true)
    expect([0x1f600, 0x1f44d, 0x2764, 0x41, 0x31, 0x20].map(c => covers(range, c))).toEqual([true, true, true, false, false, false])
  })

  test("a text font's map holds its BMP letters", () => {
    const points = mappedCodePoints('/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf')
    expect(points).toEqual(expect.arrayContaining([0x41, 0x7a, 0x20ac]))
    expect(points.every(c => c < 0x10000)).toBe(true)
  })
})
