// The one place frames are made: always sandboxed and never allowed scripts. A frame may be
// same-origin so that the interface can fill it; with no scripts of its own, what it shows
// cannot reach back. A frame has no address: the desktop program's views load nothing but
// their own schemes and about:blank, so the interface fills the frame's first, empty
// document, which is there as soon as the frame is in the page.
import React, { forwardRef } from 'react'

type Props = {
  title: string
  className?: string
  style?: React.CSSProperties
  /** Lets the interface reach the frame's document to fill it. */
  fillable?: boolean
  onLoad?: () => void
  dataTestid?: string
}

export const SandboxedFrame = forwardRef<HTMLIFrameElement, Props>(function SandboxedFrame({ title, className, style, fillable, onLoad, dataTestid }, ref) {
  return (
    <iframe
      ref={ref}
      title={title}
      className={className}
      style={style}
      sandbox={fillable ? 'allow-same-origin' : ''}
      onLoad={onLoad}
      data-testid={dataTestid}
    />
  )
})
