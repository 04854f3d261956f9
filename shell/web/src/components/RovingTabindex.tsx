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
  children,
}: {
  wrapperElementRef: React.RefObject<HTMLElement | null>
  className?: string
  direction?: Direction
  children: React.ReactNode
}) {
  const [activeElement, setActiveElement] = useState<HTMLElement | null>(null)
  useEffect(() => {
    if (!activeElement) return
    // an active element that leaves the document makes every target tabbable again
    const observer = new MutationObserver(() => {
      if (!activeElement.isConnected) setActiveElement(null)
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
      const eligible = Array.from(wrapper.querySelectorAll<HTMLElement>('.' + ctx.className)).filter(
        el => !(el as HTMLButtonElement).disabled,
      )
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
