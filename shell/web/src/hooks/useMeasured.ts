import { useLayoutEffect, useRef, useState } from 'react'

/**
 * A measure of an element (its height, say), taken again whenever its size changes. `deferred`
 * leaves the first measure to the observer, after the first paint, for a value the first
 * screen does not show: reading it in the commit would force the page's layout early and render
 * the component twice before anything is painted.
 */
export function useMeasured(ref: React.RefObject<HTMLElement | null>, measure: (el: HTMLElement) => number, deferred = false): number {
  const [value, setValue] = useState(0)
  const measureRef = useRef(measure)
  measureRef.current = measure
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    const observer = new ResizeObserver(() => setValue(measureRef.current(el)))
    observer.observe(el)
    if (!deferred) setValue(measureRef.current(el))
    return () => observer.disconnect()
  }, [ref, deferred])
  return value
}
