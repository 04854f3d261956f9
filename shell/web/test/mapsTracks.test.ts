// The map app's rules: tracks split at pauses of more than five minutes, short labels under
// pins, the ages beside names, the payloads it accepts, and the escaping of shown values.
import { describe, expect, test } from 'vitest'
import { ageText, escapeAttribute, escapeHtml, pointUpdate, readPayload, shortLabel, splitTrack, type Position } from '../xdcs/maps/tracks'

const at = (timestamp: number, lat = 1, lng = 2): Position => ({ lat, lng, timestamp, contactId: 7, name: 'Bob', color: '#f00' })
const nb = '\u00a0'

describe('tracks', () => {
  test.each([
    ['six minutes apart: two lines, each drawn from its one point twice', [at(0, 1), at(360, 2)], [[[1, 2], [1, 2]], [[2, 2], [2, 2]]]],
    ['exactly five minutes: one line', [at(0, 1), at(300, 2)], [[[1, 2], [2, 2]]]],
    ['out of order: sorted by time first', [at(400, 3), at(0, 1), at(60, 2)], [[[1, 2], [2, 2]], [[3, 2], [3, 2]]]],
    ['no positions: no lines', [], []],
  ])('%s', (_, positions, lines) => {
    expect(splitTrack(positions)).toEqual(lines)
  })
})

describe('short labels', () => {
  test.each([
    ['Supermarket', 'Supermar..'],
    ['Central  Park', 'Central..'], // cut, then trimmed
    ['Cathedral', 'Cathedral'], // nine stay
    ['Hotel', 'Hotel'],
    ['Cafe', `${nb}Cafe${nb}`],
    ['Pub', `${nb}${nb}Pub${nb}${nb}`],
    ['X', `${nb.repeat(3)}X${nb.repeat(3)}`],
    ['', nb.repeat(3) + nb.repeat(3)],
  ])('%j → %j', (label, shown) => {
    expect(shortLabel(label)).toBe(shown)
  })
})

describe('ages', () => {
  test.each([
    [900, null],
    [901, '¼h ago'],
    [1801, '½h ago'],
    [3600, '½h ago'],
    [3601, '1h ago'],
    [7300, '2h ago'],
  ])('%d s old → %j', (age, text) => {
    expect(ageText(10_000 - age, 10_000)).toBe(text)
  })
})

describe('escaping', () => {
  test.each([
    ['<img src=x onerror=alert(1)>', '&#60;img src=x onerror=alert(1)&#62;'],
    ['Tom & Jerry', 'Tom &#38; Jerry'],
    ['café\u00a0', 'caf&#233;&#160;'],
    ['\u9999\u999a😀', '&#39321;\u999a😀'],
    ['"quoted"', '"quoted"'],
  ])('text %j', (raw, escaped) => {
    expect(escapeHtml(raw)).toBe(escaped)
  })
  test('an attribute value cannot end its quotes', () => {
    expect(escapeAttribute('#f00" onmouseover="x')).toBe('#f00&#34; onmouseover=&#34;x')
  })
})

describe('payloads', () => {
  const base = { action: 'pos', lat: 52.5, lng: 13.4, timestamp: 1000 }
  test.each([
    ['another action', { ...base, action: 'other', contactId: 1 }],
    ['a latitude that is text', { ...base, lat: '<b>1</b>', contactId: 1 }],
    ['a longitude out of range', { ...base, lng: 181, contactId: 1 }],
    ['a position without contact', base],
    ['no object', 'pos'],
  ])('%s is ignored', (_, payload) => {
    expect(readPayload(payload)).toBeNull()
  })
  test('a position and a point of interest', () => {
    expect(readPayload({ ...base, contactId: 3, name: 'Bob', color: '#0a0', independent: false })).toEqual({
      kind: 'position',
      value: { lat: 52.5, lng: 13.4, timestamp: 1000, contactId: 3, name: 'Bob', color: '#0a0', label: undefined },
    })
    expect(readPayload({ ...base, independent: true, label: 'Pub', name: 5 })).toEqual({
      kind: 'poi',
      value: { lat: 52.5, lng: 13.4, timestamp: 1000, label: 'Pub', name: '', color: '' },
    })
  })
  test('a point sent by the app', () => {
    expect(pointUpdate(52.52001, 13.40495, 'Pub', 'Alice', 1234).payload).toEqual({
      action: 'pos', independent: true, timestamp: 1234, lat: 52.52001, lng: 13.40495, label: 'Pub', name: 'Alice', color: '#888',
    })
  })
})
