import React, { createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react'
import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/RovingTabindex')

export type Direction = 'vertical' | 'horizontal' | 'both'
type Step = 'first' | 'last' | -1 | 1

const KEYS: Record<Direction, Record<string, Step>> = {
  vertical: { Home: 'first', End: 'last', ArrowUp: -1, ArrowDown: 1 },
  horizontal: { Home: 'first', End: 'last', ArrowLeft: -1, ArrowRight: 1 },
  both: { Home: 'first', End: 'last', ArrowUp: -1, ArrowLeft: -1, ArrowDown: 1, ArrowRight: 1 },
}

/** The element a key moves to among the eligible ones; no wrapping at the ends. */
export function rovingTarget<T>(eligible: readonly T[], active: T, direction: Direction, key: string): T | null | 'not-found' | 'ignored' {
  const step = KEYS[direction][key]
  if (step === undefined) return 'ignored'
  if (step === 'first') return eligible[0] ?? null
  if (step === 'last') return eligible[eligible.length - 1] ?? null
  const index = eligible.indexOf(active)
  if (index === -1) return 'not-found'
  return eligible[index + step] ?? null
}

/** The targets the keys move between, in document order (a reordered list in its visible order). */
function eligibleTargets(wrapper: HTMLElement, selector: string): HTMLElement[] {
  return Array.from(wrapper.querySelectorAll<HTMLElement>(selector)).filter(el => !(el as HTMLButtonElement).disabled)
}

/**
 * A target of a list (`selector`) that leaves the document with the focus on it or inside it
 * (its item was deleted) hands the focus to the target now at its place, or to the last one,
 * rather than to the document.
 */
export function useFocusHandedOn(wrapperElementRef: React.RefObject<HTMLElement | null>, selector: string): void {
  useEffect(() => {
    const wrapper = wrapperElementRef.current
    if (!wrapper) return
    const doc = wrapper.ownerDocument
    // the target the focus is on or in, and its place among the targets then
    let held: HTMLElement | null = null
    let index = -1
    const onFocusIn = (e: FocusEvent) => {
      const target = (e.target as Element).closest<HTMLElement>(selector)
      held = target && wrapper.contains(target) ? target : null
      index = held ? eligibleTargets(wrapper, selector).indexOf(held) : -1
    }
    // a move elsewhere, not the fall to the document of an element that was removed
    const onFocusOut = (e: FocusEvent) => {
      if (e.relatedTarget) held = null
    }
    const onPointer = (e: PointerEvent) => {
      if (!wrapper.contains(e.target as Node)) held = null
    }
    const observer = new MutationObserver(() => {
      if (!held || held.isConnected) return
      held = null
      if (doc.activeElement && doc.activeElement !== doc.body) return
      const targets = eligibleTargets(wrapper, selector)
      targets[Math.min(index, targets.length - 1)]?.focus({ preventScroll: true })
    })
    observer.observe(wrapper, { childList: true, subtree: true })
    wrapper.addEventListener('focusin', onFocusIn)
    wrapper.addEventListener('focusout', onFocusOut)
    doc.addEventListener('pointerdown', onPointer, true)
    return () => {
      observer.disconnect()
      wrapper.removeEventListener('focusin', onFocusIn)
      wrapper.removeEventListener('focusout', onFocusOut)
      doc.removeEventListener('pointerdown', onPointer, true)
    }
  }, [selector, wrapperElementRef])
}

type Ctx = {
  activeElement: HTMLElement | null
  setActiveElement: (el: HTMLElement | null) => void
  className: string
  direction: Direction
  wrapperElement: HTMLElement | null
}
const RovingContext = createContext<Ctx | null>(null)

export function RovingTabindexProvider({
  wrapperElementRef,
  className = 'roving-tabindex',
  direction = 'vertical',
  entry = 'first',
  children,
}: {
  wrapperElementRef: React.RefObject<HTMLElement | null>
  className?: string
  direction?: Direction
  /** Where Tab enters while no target is active yet: every target is a tab stop then, and the
   * first one in the document is not always where the reader is (the newest message is last). */
  entry?: 'first' | 'last'
  children: React.ReactNode
}) {
  const [activeElement, setActiveElement] = useState<HTMLElement | null>(null)
  useEffect(() => {
    const wrapper = wrapperElementRef.current
    if (entry !== 'last' || activeElement || !wrapper) return
    const doc = wrapper.ownerDocument
    // only a Tab from outside is redirected, not a click or a script's focus (a jump to a message)
    let tabbing = false
    // where the scrolling boxes around stood before the Tab: focusing the first target scrolls to it
    let scrolled: [Element, number][] = []
    const onKey = (e: KeyboardEvent) => {
      tabbing = e.type === 'keydown' && e.key === 'Tab' && !e.shiftKey
      scrolled = []
      if (tabbing) for (let el = wrapper.parentElement; el; el = el.parentElement) if (el.scrollHeight > el.clientHeight) scrolled.push([el, el.scrollTop])
    }
    const onPointer = () => { tabbing = false }
    const onFocusIn = (e: FocusEvent) => {
      const target = e.target as HTMLElement
      const from = e.relatedTarget as Node | null
      if (!tabbing || (from && wrapper.contains(from)) || !target.classList.contains(className)) return
      const targets = wrapper.querySelectorAll<HTMLElement>('.' + className)
      const last = targets[targets.length - 1]
      if (!last || last === target) return
      // the first target's own focus handling would make it the active one after the last
      e.stopPropagation()
      for (const [el, top] of scrolled) el.scrollTop = top
      last.focus({ preventScroll: true })
      last.scrollIntoView({ block: 'nearest' })
    }
    doc.addEventListener('keydown', onKey, true)
    doc.addEventListener('keyup', onKey, true)
    doc.addEventListener('pointerdown', onPointer, true)
    wrapper.addEventListener('focusin', onFocusIn)
    return () => {
      doc.removeEventListener('keydown', onKey, true)
      doc.removeEventListener('keyup', onKey, true)
      doc.removeEventListener('pointerdown', onPointer, true)
      wrapper.removeEventListener('focusin', onFocusIn)
    }
  }, [activeElement, className, entry, wrapperElementRef])
  useFocusHandedOn(wrapperElementRef, '.' + className)
  useEffect(() => {
    if (!activeElement) return
    // an active element that leaves the document makes every target tabbable again, unless
    // the one that took the focus at its place is active already
    const observer = new MutationObserver(() => {
      if (!activeElement.isConnected) setActiveElement(current => (current === activeElement ? null : current))
    })
    observer.observe(document.body, { childList: true, subtree: true })
    return () => observer.disconnect()
  }, [activeElement])
  const wrapperElement = wrapperElementRef.current
  // one value while nothing in it changes: every item of a long list reads it
  const value = useMemo(
    () => ({ activeElement, setActiveElement, className, direction, wrapperElement }),
    [activeElement, className, direction, wrapperElement],
  )
  return (
    <RovingContext.Provider value={value}>
      {children}
    </RovingContext.Provider>
  )
}

export function useRovingTabindex(elementRef: React.RefObject<HTMLElement | null>) {
  const ctx = useContext(RovingContext)
  const onKeydown = useCallback(
    (event: React.KeyboardEvent) => {
      if (!ctx) return
      const wrapper = ctx.wrapperElement
      if (!wrapper) {
        log.warn('Received keydown event, but there is no wrapperElement? How?')
        return
      }
      if (!ctx.activeElement) return
      const eligible = eligibleTargets(wrapper, '.' + ctx.className)
      const target = rovingTarget(eligible, ctx.activeElement, ctx.direction, event.key)
      if (target === 'ignored') return
      event.preventDefault()
      if (target === 'not-found') {
        log.error('Could not find the currently active element in DOM')
        return
      }
      if (!target) return
      ctx.setActiveElement(target)
      target.focus()
      if (document.activeElement !== target) {
        log.error('roving tabindex: the element did not take the focus; exclude it from the widget', target)
      }
    },
    [ctx],
  )
  if (!ctx) {
    return { tabIndex: 0 as const, onKeydown: () => {}, setAsActiveElement: () => {}, activeElement: null, className: '' }
  }
  const el = elementRef.current
  const tabIndex = !ctx.activeElement || ctx.activeElement === el ? 0 : -1
  return {
    tabIndex,
    onKeydown,
    setAsActiveElement: () => ctx.setActiveElement(elementRef.current),
    activeElement: ctx.activeElement,
    className: ctx.className,
  }
}
