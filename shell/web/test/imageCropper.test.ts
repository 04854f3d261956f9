import { describe, expect, test } from 'vitest'
import { type CropState, type DrawingContext, type Point, dragPoint, dragged, drawCrop, flip, place, region, reset, rotate, setUp, wheel, zoomBy } from '../src/dialogs/imageCropper/geometry'

const VIEW = { width: 500, height: 500 }
const square = (side: number) => ({ width: side, height: side })
const times = <T>(n: number, f: (s: T) => T, s: T) => Array.from({ length: n }).reduce<T>(acc => f(acc), s)

const inside = (s: CropState) => {
  const r = region(s)
  return s.cursor.x - r.width / 2 >= -1e-9 && s.cursor.y - r.height / 2 >= -1e-9 && s.cursor.x + r.width / 2 <= s.picture.width + 1e-9 && s.cursor.y + r.height / 2 <= s.picture.height + 1e-9
}

type Affine = [number, number, number, number, number, number]
const mul = ([a, b, c, d, e, f]: Affine, [A, B, C, D, E, F]: Affine): Affine => [a * A + c * B, b * A + d * B, a * C + c * D, b * C + d * D, a * E + c * F + e, b * E + d * F + f]

/** Runs the save drawing on a context that only tracks its transform, and maps picture points to result pixels. */
function drawing(s: CropState) {
  let m: Affine = [1, 0, 0, 1, 0, 0]
  let map: ((p: Point) => Point) | undefined
  const ctx: DrawingContext = {
    imageSmoothingEnabled: true,
    translate: (x: number, y: number) => void (m = mul(m, [1, 0, 0, 1, x, y])),
    rotate: (a: number) => void (m = mul(m, [Math.cos(a), Math.sin(a), -Math.sin(a), Math.cos(a), 0, 0])),
    scale: (x: number, y: number) => void (m = mul(m, [x, 0, 0, y, 0, 0])),
    drawImage: ((_img: unknown, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number) => {
      // the canvas takes both rectangles without their signs
      const [x0, y0, w, h] = [Math.min(sx, sx + sw), Math.min(sy, sy + sh), Math.abs(sw), Math.abs(sh)]
      const at = m
      map = p => {
        const u = dx + ((p.x - x0) / w) * dw
        const v = dy + ((p.y - y0) / h) * dh
        return { x: Math.round(at[0] * u + at[2] * v + at[4]), y: Math.round(at[1] * u + at[3] * v + at[5]) }
      }
    }) as DrawingContext['drawImage'],
  }
  drawCrop(ctx, {} as CanvasImageSource, s)
  expect(ctx.imageSmoothingEnabled).toBe(false)
  return map!
}

describe('set-up', () => {
  test.each([
    [{ width: 100, height: 300 }, square(256), square(100)],
    [{ width: 300, height: 100 }, square(256), square(100)],
    [{ width: 1000, height: 500 }, square(256), square(256)],
    [{ width: 256, height: 256 }, square(256), square(256)],
  ])('a %o picture cut for %o gives %o, the region inside the picture', (picture, desired, target) => {
    const s = setUp(picture, desired, VIEW)
    expect(s.target).toEqual(target)
    expect(s.cursor).toEqual({ x: picture.width / 2, y: picture.height / 2 })
    expect(inside(s)).toBe(true)
    expect(s.containerScale).toBe(500 / target.width)
  })
})

describe('zoom', () => {
  test.each([
    [{ width: 1000, height: 500 }, { x: 0, y: 0 }],
    [{ width: 1000, height: 500 }, { x: 1000, y: 500 }],
    [{ width: 400, height: 900 }, { x: 400, y: 0 }],
  ])('zooming out as far as it goes from a corner of %o keeps the cut inside', (picture, corner) => {
    const start = place(setUp(picture, square(256), VIEW), corner)
    const out = times(300, (s: CropState) => zoomBy(s, -0.01), start)
    expect(out.zoom).toBeCloseTo(256 / Math.min(picture.width, picture.height))
    expect(inside(out)).toBe(true)
    // and the other way, up to the bound
    const deep = times(500, (s: CropState) => zoomBy(s, 0.01), out)
    expect(deep.zoom).toBeCloseTo(Math.min(picture.width, picture.height) / 256)
    expect(inside(deep)).toBe(true)
  })

  test.each([
    [-3, false, 0.97],
    [3, false, 1.03],
    [-120, false, 1.08],
    [120, false, 0.92],
    [-3, true, 1.03],
    [-120, true, 0.92],
  ])('a wheel amount of %d (mac %s) multiplies the zoom by %f', (delta, mac, factor) => {
    const s = { ...setUp({ width: 2000, height: 2000 }, square(256), VIEW), zoom: 0.5 }
    expect(wheel(s, delta, mac).zoom).toBeCloseTo(0.5 * factor)
  })
})

describe('turning, mirroring and dragging', () => {
  // a 400 x 400 picture cut whole into 200 x 200: result pixel = picture pixel / 2
  const whole = () => setUp(square(400), square(200), VIEW)
  const corners = (s: CropState) => {
    const map = drawing(s)
    return { topLeft: map({ x: 0, y: 0 }), topRight: map({ x: 400, y: 0 }) }
  }

  test.each([
    ['as it is', (s: CropState) => s, { topLeft: { x: 0, y: 0 }, topRight: { x: 200, y: 0 } }],
    ['one turn', rotate, { topLeft: { x: 200, y: 0 }, topRight: { x: 200, y: 200 } }],
    ['a flip', flip, { topLeft: { x: 200, y: 0 }, topRight: { x: 0, y: 0 } }],
    // turned by 180 degrees and mirrored: upside down, left stays left
    ['two turns and a flip', (s: CropState) => flip(rotate(rotate(s))), { topLeft: { x: 0, y: 200 }, topRight: { x: 200, y: 200 } }],
    ['a turn, then a flip', (s: CropState) => flip(rotate(s)), { topLeft: { x: 0, y: 0 }, topRight: { x: 0, y: 200 } }],
    ['four turns', (s: CropState) => times(4, rotate, s), { topLeft: { x: 0, y: 0 }, topRight: { x: 200, y: 0 } }],
  ])('%s', (_name, change, expected) => {
    const s = change(whole())
    expect(corners(s)).toEqual(expected)
  })

  test('two turns and a flip leave the state at 180 degrees, mirrored left to right', () => {
    const s = flip(rotate(rotate(whole())))
    expect([s.rotation, s.flipX, s.flipY]).toEqual([180, -1, 1])
  })

  test.each([
    ['plain', 0, 1, -1],
    ['mirrored', 0, -1, 1],
    ['upside down', 180, 1, 1],
  ])('dragging the picture 20 px to the right (%s) moves the cut by %d/%d', (_name, turns, flipX, sign) => {
    let s: CropState = { ...setUp({ width: 2000, height: 1000 }, square(250), VIEW), zoom: 1 }
    s = place(s, s.cursor)
    if (turns === 180) s = rotate(rotate(s))
    if (flipX === -1) s = flip(s)
    const centre = { x: 400, y: 300 }
    const start = dragPoint(s, { x: 100, y: 100 }, centre)
    const moved = dragged(s, start, dragPoint(s, { x: 120, y: 100 }, centre))
    // 20 screen px at zoom 1 and a 2x view are 10 picture px
    expect(moved.cursor.x - s.cursor.x).toBeCloseTo(sign * 10)
    expect(moved.cursor.y).toBeCloseTo(s.cursor.y)
  })

  test('reset after dragging, turning and zooming shows and saves the centre', () => {
    const start = setUp({ width: 1000, height: 600 }, square(256), VIEW)
    const moved = zoomBy(flip(rotate(dragged(start, { x: 0, y: 0 }, { x: 300, y: 200 }))), 0.3)
    expect(moved.cursor).not.toEqual(start.cursor)
    const back = reset(moved)
    expect(back).toEqual(start)
    // the result's centre pixel is the picture's centre pixel, the right way round
    const map = drawing(back)
    expect(map({ x: 500, y: 300 })).toEqual({ x: 128, y: 128 })
    expect(map({ x: 200, y: 0 })).toEqual({ x: 0, y: 0 })
  })
})
