/**
 * A caret at rest. A text field that holds the focus blinks its caret for as long as it keeps
 * it, and every blink repaints the page: in a window nobody looks at for hours that was most
 * of what the program did. As the desktop's own text fields do, the caret stops once there
 * has been no input for a while: the focused field turns read-only (the engine shows no
 * caret in a field that cannot be edited, so nothing blinks) and keeps the focus; the next
 * key press, pointer press or return of the window's focus makes it editable again before
 * that input is handled, so typing goes on into the field as if it had never rested. So do
 * a paste or cut (the window's Edit menu takes no pointer press of the page) and a drag that
 * comes in, which the engine would otherwise refuse in a field that cannot be edited.
 */

/** The desktop's usual time a caret blinks after the last input. */
export const CARET_REST_MS = 10_000

type Editable = HTMLInputElement | HTMLTextAreaElement

// Field types that show a caret.
const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', ''])

function editableField(el: Element | null): Editable | null {
  if (el instanceof HTMLTextAreaElement) return el.readOnly || el.disabled ? null : el
  if (el instanceof HTMLInputElement && TEXT_TYPES.has(el.type)) return el.readOnly || el.disabled ? null : el
  return null
}

/** Starts watching `win`; the function returned stops it (and wakes a resting field). */
export function restCaretWhenIdle(win: Window = window, restMs = CARET_REST_MS): () => void {
  const doc = win.document
  let lastInput = Date.now()
  let timer: number | undefined
  let resting: Editable | null = null

  const wake = () => {
    if (!resting) return
    resting.readOnly = false
    resting = null
  }
  const arm = (ms: number) => {
    timer = win.setTimeout(check, ms)
  }
  // One timer at a time, re-armed for what is left rather than on every input.
  function check() {
    timer = undefined
    const quiet = Date.now() - lastInput
    if (quiet < restMs) return arm(restMs - quiet)
    const field = editableField(doc.activeElement)
    if (!field) return
    resting = field
    field.readOnly = true
  }
  const input = () => {
    wake()
    lastInput = Date.now()
    if (timer === undefined) arm(restMs)
  }
  // A field that loses the focus while resting is editable again wherever the focus goes.
  const focusMoved = (event: FocusEvent) => {
    if (resting && event.target === resting) wake()
    input()
  }

  const events = ['keydown', 'pointerdown', 'wheel', 'paste', 'cut', 'dragenter'] as const
  for (const type of events) win.addEventListener(type, input, { capture: true, passive: true })
  win.addEventListener('focus', input)
  doc.addEventListener('focusout', focusMoved, true)
  doc.addEventListener('focusin', input, true)
  arm(restMs)
  return () => {
    for (const type of events) win.removeEventListener(type, input, { capture: true })
    win.removeEventListener('focus', input)
    doc.removeEventListener('focusout', focusMoved, true)
    doc.removeEventListener('focusin', input, true)
    if (timer !== undefined) win.clearTimeout(timer)
    wake()
  }
}
