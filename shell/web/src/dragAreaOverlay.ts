import { getLogger } from '../shared/logger'

const log = getLogger('renderer/drag-areas')

const REFRESH_MS = 50
// solid: the region is inherited, so nested boxes paint over each other and the innermost
// must win; the canvas is made see-through as a whole
const COLOURS = { 'no-drag': 'rgb(0, 200, 0)', drag: 'rgb(220, 0, 0)' } as const

let overlayCanvas: HTMLCanvasElement | null = null
let overlayTimer: ReturnType<typeof setInterval> | null = null

function paintDragAreas(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, viewport: VisualViewport): void {
  canvas.width = viewport.width
  canvas.height = viewport.height
  // shown again each time, so that it stays above dialogs opened since
  if (canvas.matches(':popover-open')) canvas.hidePopover()
  canvas.showPopover()
  ctx.clearRect(0, 0, canvas.width, canvas.height)
  for (const element of document.querySelectorAll('body *')) {
    if (element === canvas) continue
    const region = getComputedStyle(element).getPropertyValue('app-region') as keyof typeof COLOURS
    const colour = COLOURS[region]
    if (!colour) continue
    const box = element.getClientRects()[0]
    if (!box) continue
    ctx.fillStyle = colour
    ctx.fillRect(box.left, box.top, box.width, box.height)
  }
}

/** Shows, or on the next call hides, which parts of the page move the window. */
export function toggleDragAreaOverlay(): void {
  if (overlayTimer !== null) {
    clearInterval(overlayTimer)
    overlayTimer = null
    overlayCanvas?.hidePopover()
    return
  }
  const viewport = window.visualViewport
  if (!viewport) {
    log.error('failed to init DragRegionOverlay: window.visualViewport is undefined, this is unexpected.')
    return
  }
  log.warn('the drag-region overlay reads a style property only some hosts set')
  if (!overlayCanvas) {
    overlayCanvas = document.createElement('canvas')
    overlayCanvas.id = 'drag-area-visualisation'
    overlayCanvas.popover = 'manual'
    document.body.appendChild(overlayCanvas)
  }
  const canvas = overlayCanvas
  const ctx = canvas.getContext('2d')
  if (!ctx) {
    log.error('failed to init DragRegionOverlay: canvas context not set')
    return
  }
  paintDragAreas(canvas, ctx, viewport)
  overlayTimer = setInterval(() => paintDragAreas(canvas, ctx, viewport), REFRESH_MS)
}
