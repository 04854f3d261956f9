import { describe, expect, test } from 'vitest'
import { findInName, matchingFiles } from '../src/gallery/fileSearch'
import { gridLayout, idsToLoad, itemIndexes, overscanRows } from '../src/gallery/grid'
import { emptyHint, TAB_ORDER, tabViewTypes, type GalleryTab } from '../src/gallery/tabs'

describe('gallery tabs', () => {
  test('are shown in order, each asking for its view types', () => {
    expect(TAB_ORDER.map(t => [t, tabViewTypes(t)])).toEqual([
      ['webxdc_apps', ['Webxdc', null]],
      ['images', ['Gif', 'Image']],
      ['video', ['Video', null]],
      ['audio', ['Audio', 'Voice']],
      ['files', ['File', null]],
    ])
  })

  test.each([
    ['webxdc_apps', 'tab_webxdc_empty_hint', 'all_apps_empty_hint'],
    ['images', 'tab_image_empty_hint', 'tab_all_media_empty_hint'],
    ['video', 'tab_video_empty_hint', 'tab_all_media_empty_hint'],
    ['audio', 'tab_audio_empty_hint', 'tab_all_media_empty_hint'],
    ['files', 'tab_docs_empty_hint', 'all_files_empty_hint'],
  ] as [GalleryTab, string, string][])('an empty %s tab says %s, for all chats %s', (tab, one, all) => {
    expect(emptyHint(tab, false)).toBe(one)
    expect(emptyHint(tab, true)).toBe(all)
  })
})

describe('gallery grid', () => {
  test.each([
    // tab, usable width, items → per row, tile width, tile height, rows
    ['images', 500, 10, 3, 500 / 3, 500 / 3, 4],
    ['video', 500, 3, 3, 500 / 3, 500 / 3, 1],
    ['audio', 500, 3, 1, 500, 94, 3],
    ['webxdc_apps', 500, 3, 1, 500, 61, 3],
    ['images', 733, 9, 4, 733 / 4, 733 / 4, 3],
    ['webxdc_apps', 530, 5, 2, 265, 61, 3],
    ['audio', 643, 1, 1, 643, 94, 1],
    // narrower than one tile: still one per row
    ['images', 100, 2, 1, 100, 100, 2],
    ['images', 0, 0, 1, 0, 0, 0],
  ] as [GalleryTab, number, number, number, number, number, number][])('%s at %i px with %i items: %i per row', (tab, width, count, perRow, itemWidth, itemHeight, rows) => {
    expect(gridLayout(tab, width, count)).toEqual({ itemsPerRow: perRow, itemWidth, itemHeight, rows })
  })

  test('draws ten times the items per row as extra rows', () => {
    expect([1, 3, 4].map(overscanRows)).toEqual([10, 30, 40])
  })

  test.each([
    // rows 2..4 of 3 per row, all columns: items 6..14
    [{ rowStart: 2, rowStop: 4, columnStart: 0, columnStop: 2 }, 3, 100, { start: 6, stop: 14 }],
    // the last row is short: never past the last item
    [{ rowStart: 3, rowStop: 4, columnStart: 0, columnStop: 2 }, 3, 13, { start: 9, stop: 12 }],
    [{ rowStart: 0, rowStop: 0, columnStart: 1, columnStop: 2 }, 3, 100, { start: 1, stop: 2 }],
    [{ rowStart: 0, rowStop: 0, columnStart: 0, columnStop: 0 }, 1, 0, null],
  ])('range %j at %i per row over %i items is %j', (range, perRow, count, expected) => {
    expect(itemIndexes(range, perRow, count)).toEqual(expected)
  })

  test('loads only what is neither cached nor on its way', () => {
    const ids = [50, 40, 30, 20, 10]
    const cached = new Set([40])
    const loading = new Set([20])
    expect(idsToLoad(ids, { start: 1, stop: 4 }, id => cached.has(id), id => loading.has(id))).toEqual([30, 10])
    expect(idsToLoad(ids, null, () => false, () => false)).toEqual([])
  })
})

describe('file search', () => {
  const files = [{ fileName: 'Report-2026.PDF' }, { fileName: 'notes (1).txt' }, { fileName: 'Ärger.odt' }, { fileName: null }]
  test.each([
    ['', ['Report-2026.PDF', 'notes (1).txt', 'Ärger.odt', null]],
    ['report', ['Report-2026.PDF']],
    ['.pdf', ['Report-2026.PDF']],
    // the text is taken literally, not as a pattern
    ['(1)', ['notes (1).txt']],
    ['.*', []],
    ['ärger', ['Ärger.odt']],
    ['spreadsheet', []],
  ])('%j finds %j', (query, names) => {
    expect(matchingFiles(files, query).map(f => f.fileName)).toEqual(names)
  })

  test('highlights the first occurrence as written in the name', () => {
    expect(findInName('Data data DATA.csv', 'data')).toEqual({ before: '', match: 'Data', after: ' data DATA.csv' })
    expect(findInName('my DATA.csv', 'data')).toEqual({ before: 'my ', match: 'DATA', after: '.csv' })
    expect(findInName('plan.txt', 'x.t')).toBeNull()
  })
})
