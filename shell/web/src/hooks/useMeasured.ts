import { useLayoutEffect, useRef, useState } from 'react'

/** A measure of an element (its height, say), taken again whenever its size changes. */
export function useMeasured(ref: React.RefObject<HTMLElement | null>, measure: (el: HTMLElement) => number): number {
  const [value, setValue] = useState(0)
  const measureRef = useRef(measure)
  measureRef.current = measure
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    const observer = new ResizeObserver(() => setValue(measureRef.current(el)))
    observer.observe(el)
    setValue(measureRef.current(el))
    return () => observer.disconnect()
  }, [ref])
  return value
}
