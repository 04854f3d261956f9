// The arithmetic of the image cropper, apart from the DOM: where the cut region lies over
// the picture, how the controls change it, and how saving draws it. Lengths are pixels of
// the unrotated picture unless named otherwise.

export type Size = { width: number; height: number }
export type Point = { x: number; y: number }
export type Rotation = 0 | 90 | 180 | 270

export type CropState = {
  /** the picture's own size */
  picture: Size
  /** the result size; width and height swap with each quarter turn */
  target: Size
  zoom: number
  initialZoom: number
  /** how far the stage (in target pixels) is scaled to fill the view */
  containerScale: number
  rotation: Rotation
  flipX: 1 | -1
  flipY: 1 | -1
  /** the centre of the cut region */
  cursor: Point
}

export const ZOOM_STEP = 0.01

/** The state once the picture has loaded: a small picture shrinks the result, never stretches. */
export function setUp(picture: Size, desired: Size, container: Size): CropState {
  let target = { ...desired }
  if (picture.width < desired.width || picture.height < desired.height) {
    target = { width: Math.min(picture.width, desired.width), height: Math.min(picture.height, desired.height) }
    if (desired.width === desired.height) {
      const side = Math.min(target.width, target.height)
      target = { width: side, height: side }
    }
  }
  const zoom = Math.min(target.width / picture.width, target.height / picture.height)
  const state: CropState = {
    picture,
    target,
    zoom,
    initialZoom: zoom,
    containerScale: fitScale(container, target),
    rotation: 0,
    flipX: 1,
    flipY: 1,
    cursor: centre(picture),
  }
  return place(state, state.cursor)
}

export const fitScale = (container: Size, target: Size) => Math.min(container.width / target.width, container.height / target.height)

const centre = (s: Size): Point => ({ x: s.width / 2, y: s.height / 2 })

/** The size of the cut region in picture pixels. */
export const region = (s: CropState): Size => ({ width: s.target.width / s.zoom, height: s.target.height / s.zoom })

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

/**
 * The state with the cut region moved to `wanted`: the zoom kept between "the region is no
 * larger than the picture" and its mirror image, and the region kept inside the picture.
 */
export function place(s: CropState, wanted: Point): CropState {
  const { picture: p, target: t } = s
  const zoom = clamp(s.zoom, Math.max(t.width / p.width, t.height / p.height), Math.min(p.width / t.width, p.height / t.height))
  const r = { width: t.width / zoom, height: t.height / zoom }
  const cursor = {
    x: clamp(wanted.x, r.width / 2, p.width - r.width / 2),
    y: clamp(wanted.y, r.height / 2, p.height - r.height / 2),
  }
  return { ...s, zoom, cursor }
}

export const zoomBy = (s: CropState, delta: number) => place({ ...s, zoom: s.zoom + delta }, s.cursor)

/** A quarter turn clockwise: the result turns with it and the mirror axes trade places. */
export function rotate(s: CropState): CropState {
  const turned: CropState = {
    ...s,
    rotation: ((s.rotation + 90) % 360) as Rotation,
    target: { width: s.target.height, height: s.target.width },
    flipX: s.flipY,
    flipY: s.flipX,
  }
  return place(turned, s.cursor)
}

/** Mirrors left to right as the user sees it, whatever the turn. */
export function flip(s: CropState): CropState {
  const sideways = s.rotation === 90 || s.rotation === 270
  return place(sideways ? { ...s, flipY: (-s.flipY as 1 | -1) } : { ...s, flipX: (-s.flipX as 1 | -1) }, s.cursor)
}

export function reset(s: CropState): CropState {
  const turns = s.rotation / 90
  const target = turns % 2 ? { width: s.target.height, height: s.target.width } : s.target
  return place({ ...s, target, zoom: s.initialZoom, flipX: 1, flipY: 1, rotation: 0 }, centre(s.picture))
}

function rotatePoint(p: Point, around: Point, degrees: number): Point {
  const a = (degrees * Math.PI) / 180
  const dx = p.x - around.x
  const dy = p.y - around.y
  return { x: around.x + dx * Math.cos(a) - dy * Math.sin(a), y: around.y + dx * Math.sin(a) + dy * Math.cos(a) }
}

/** A screen point in the picture's frame: turned back by the rotation around the window centre. */
export const dragPoint = (s: CropState, screen: Point, windowCentre: Point) => rotatePoint(screen, windowCentre, -s.rotation)

/** The cut region moved by a drag from `start` to `now` (both from `dragPoint`). */
export function dragged(s: CropState, start: Point, now: Point): CropState {
  const scale = s.zoom * s.containerScale
  return place(s, { x: s.cursor.x - ((now.x - start.x) * s.flipX) / scale, y: s.cursor.y - ((now.y - start.y) * s.flipY) / scale })
}

/** Wheel zoom: small steps are a touch pad's, large ones a mouse wheel's, which runs the other way. */
export function wheel(s: CropState, deltaY: number, isMac: boolean): CropState {
  const size = Math.abs(deltaY)
  let direction = size < 50 ? 1 : -1
  if (isMac) direction = -direction
  return place({ ...s, zoom: s.zoom * (1 + (direction * Math.sign(deltaY) * Math.min(8, size)) / 100) }, s.cursor)
}

/** The style transform that shows the picture with the cursor at the centre of the stage. */
export function pictureTransform(s: CropState, stage: Size): { origin: string; transform: string } {
  const { x, y } = s.cursor
  return {
    origin: `${x}px ${y}px`,
    transform: `translate(${stage.width / 2 - x}px, ${stage.height / 2 - y}px) rotate(${s.rotation}deg) scale(${s.zoom * s.flipX}, ${s.zoom * s.flipY})`,
  }
}

/** The clip of the bright copy: the cut region around the cursor, in picture pixels. */
export function clipPath(s: CropState, shape: string): string {
  const r = region(s)
  const { x, y } = s.cursor
  if (shape === 'circle') return `circle(${r.width / 2}px at ${x}px ${y}px)`
  const w = r.width / 2
  const h = r.height / 2
  return `inset(${y - h}px ${s.picture.width - x - w}px ${s.picture.height - y - h}px ${x - w}px)`
}

export type DrawingContext = Pick<CanvasRenderingContext2D, 'translate' | 'rotate' | 'scale' | 'drawImage'> & { imageSmoothingEnabled: boolean }

/** Cuts the region out of the picture into a canvas of the target size. */
export function drawCrop(ctx: DrawingContext, image: CanvasImageSource, s: CropState): void {
  const r = region(s)
  ctx.imageSmoothingEnabled = false
  ctx.translate(s.target.width / 2, s.target.height / 2)
  ctx.rotate((s.rotation * Math.PI) / 180)
  ctx.scale(s.flipX, s.flipY)
  ctx.drawImage(
    image,
    s.cursor.x - Math.floor(r.width / 2) * s.flipX,
    s.cursor.y - Math.floor(r.height / 2) * s.flipY,
    r.width * s.flipX,
    r.height * s.flipY,
    -s.target.width / 2,
    -s.target.height / 2,
    s.target.width,
    s.target.height,
  )
}
