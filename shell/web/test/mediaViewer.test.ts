import { describe, expect, test } from 'vitest'
import { mediaKind, mediaViewTypes, neighbours, shownImageHeight } from '../src/dialogs/mediaNeighbours'
import type { Viewtype } from '../src/backend/generated'

describe('the media viewer', () => {
  test.each([
    [[1, 2, 3], 2, 1, 3],
    [[1, 2, 3], 1, null, 2],
    [[1, 2, 3], 3, 2, null],
    // a message outside the list: nothing before it, the first entry after it
    [[1, 2, 3], 9, null, 1],
    [[], 9, null, null],
    [[5], 5, null, null],
  ])('in %j around %i: previous %s, next %s', (ids, id, previous, next) => {
    expect(neighbours(ids, id)).toEqual({ previous, next })
  })

  test.each<[Viewtype, [Viewtype, Viewtype | null]]>([
    ['Image', ['Image', 'Gif']],
    ['Gif', ['Gif', 'Image']],
    ['Video', ['Video', null]],
    ['Audio', ['Audio', null]],
  ])('a %s pages through %j', (viewType, types) => {
    expect(mediaViewTypes(viewType)).toEqual(types)
  })

  test.each([
    ['image/png', 'image'],
    ['IMAGE/GIF', 'image'],
    ['audio/ogg', 'audio'],
    ['video/mp4', 'video'],
    ['', 'no-type'],
    [null, 'no-type'],
    ['application/pdf', 'unknown'],
  ])('%s shows as %s', (mime, kind) => {
    expect(mediaKind(mime)).toBe(kind)
  })

  test.each([
    [0, undefined],
    [150, 300],
    [299, 598],
    [300, undefined],
  ])('a picture stored %i px high is shown at %s', (stored, shown) => {
    expect(shownImageHeight(stored)).toBe(shown)
  })
})
