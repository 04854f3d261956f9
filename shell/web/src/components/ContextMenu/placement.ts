export type Size = { width: number; height: number }
export type Point = { x: number; y: number }

/**
 * First level: at the cursor, flipped left / up when it would leave the layer. A menu that
 * fits neither below nor above the cursor (a message's menu in a low window) is moved as far
 * as it must to stay inside, so that none of its items is out of reach.
 */
export function placeMenu(cursor: Point, menu: Size, layer: Size): Point {
  let { x, y } = cursor
  if (x + menu.width > layer.width) x -= menu.width
  if (y + menu.height > layer.height) y -= menu.height
  if (x < 0) x = Math.max(0, layer.width - menu.width)
  if (y < 0) y = Math.max(0, layer.height - menu.height)
  return { x, y }
}

/** A submenu: level with its item, right of the parent, or left when it would not fit. */
export function placeSubmenu(parent: { left: number; right: number }, itemTop: number, menu: Size, layerWidth: number): Point {
  const x = parent.right + menu.width > layerWidth ? parent.left - menu.width : parent.right
  return { x, y: itemTop }
}

/** Where a pop-up over a point goes: above and centred, kept inside the window. */
export function placePopup(point: Point, content: Size, window: Size): Point {
  let x = point.x - content.width / 2
  if (x + content.width > window.width) x = window.width - content.width
  if (x < 0) x = 0
  let y = point.y - content.height
  if (y < content.height) y = point.y
  if (y + content.height > window.height) y = window.height - content.height
  if (y < 0) y = 0
  return { x, y }
}

/** The position of a menu opened by an event: the pointer, or the target's centre for a key. */
export function mouseEventToPosition(event: { clientX: number; clientY: number; target: EventTarget | null }): Point {
  if (event.clientX > 0 && event.clientY > 0) return { x: event.clientX, y: event.clientY }
  const element = event.target as Element | null
  if (element && 'getBoundingClientRect' in element) {
    const r = element.getBoundingClientRect()
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
  }
  return { x: 0, y: 0 }
}

/** Index of the next focusable item with wrap-around, skipping separators. */
export function nextMenuIndex(kinds: ('item' | 'separator')[], current: number, step: 1 | -1): number {
  const n = kinds.length
  if (n === 0) return -1
  let i = current
  for (let tries = 0; tries < n; tries++) {
    i = (i + step + n) % n
    if (kinds[i] !== 'separator') return i
  }
  return -1
}
