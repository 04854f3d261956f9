import { useCallback, useEffect, useRef } from 'react'
import { getLogger } from '../../shared/logger'

type Mods = { shift: boolean; ctrl: boolean; meta: boolean }

/**
 * The selection rules of lists, without React: plain click selects one item, Ctrl/Meta
 * toggles, Shift selects the run from the last activated item (the anchor).
 */
export class MultiselectState<T> {
  lastActivated: T | null = null
  constructor(private log: { error: (...a: unknown[]) => void } = console) {}

  private contiguous(items: readonly T[], target: T): Set<T> {
    if (this.lastActivated === null) this.lastActivated = target
    const from = items.indexOf(this.lastActivated)
    if (from === -1) return new Set([this.lastActivated])
    const to = items.indexOf(target)
    if (to === -1) {
      this.log.error('useMultiselect: could not make contiguous selection: target item', target, items)
      return new Set([this.lastActivated])
    }
    const [lo, hi] = from < to ? [from, to] : [to, from]
    return new Set(items.slice(lo, hi + 1))
  }

  /** Returns the new selection and whether the caller must skip its normal click action. */
  click(items: readonly T[], selected: ReadonlySet<T>, item: T, mods: Mods): { selection: Set<T>; skip: boolean } {
    if (mods.ctrl || mods.meta) {
      const selection = new Set(selected)
      if (selection.has(item)) selection.delete(item)
      else selection.add(item)
      this.lastActivated = item
      return { selection, skip: true }
    }
    if (mods.shift) return { selection: this.contiguous(items, item), skip: true }
    this.lastActivated = item
    return { selection: new Set([item]), skip: false }
  }

  /** Focus moved (arrows, Home, End): only with Shift held does the selection follow. */
  focus(items: readonly T[], selected: ReadonlySet<T>, item: T, shift: boolean): Set<T> | null {
    return shift ? this.contiguous(items, item) : null
  }
}

export function useMultiselect<T>(
  items: readonly T[],
  selected: ReadonlySet<T>,
  onChange: (selection: Set<T>) => void,
  log = getLogger('renderer/multiselect'),
) {
  const state = useRef(new MultiselectState<T>(log))
  const mods = useRef<Mods>({ shift: false, ctrl: false, meta: false })

  useEffect(() => {
    const track = (e: KeyboardEvent | MouseEvent) => {
      mods.current = { shift: e.shiftKey, ctrl: e.ctrlKey, meta: e.metaKey }
    }
    document.addEventListener('keydown', track, true)
    document.addEventListener('keyup', track, true)
    document.addEventListener('click', track, true)
    return () => {
      document.removeEventListener('keydown', track, true)
      document.removeEventListener('keyup', track, true)
      document.removeEventListener('click', track, true)
    }
  }, [])

  const onClick = useCallback(
    (event: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }, item: T): boolean => {
      const { selection, skip } = state.current.click(items, selected, item, {
        shift: event.shiftKey,
        ctrl: event.ctrlKey,
        meta: event.metaKey,
      })
      onChange(selection)
      return skip
    },
    [items, selected, onChange],
  )

  const onFocus = useCallback(
    (item: T) => {
      const selection = state.current.focus(items, selected, item, mods.current.shift)
      if (selection) onChange(selection)
    },
    [items, selected, onChange],
  )

  return { selected, onClick, onFocus }
}
