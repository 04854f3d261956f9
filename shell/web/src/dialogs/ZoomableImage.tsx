import React from 'react'
import { TransformComponent, TransformWrapper } from 'react-zoom-pan-pinch'

/**
 * A picture that zooms (pinch, Ctrl+wheel, double click) and pans (drag, wheel) over the
 * space it is given, at scale 1 to start. Remounting it (a new key) starts it afresh.
 */
export default function ZoomableImage({
  src,
  height,
  className,
  onContextMenu,
  dataTestid,
}: {
  src: string
  height?: number
  className?: string
  onContextMenu?: (event: React.MouseEvent) => void
  dataTestid?: string
}) {
  return (
    <TransformWrapper initialScale={1} wheel={{ wheelDisabled: true }} trackPadPanning={{ disabled: false }}>
      <TransformComponent
        wrapperClass="zoomable-image-wrapper"
        contentClass="zoomable-image-content"
        // the component's rule takes pointer events from pictures: the menu opens on their box
        contentProps={{ onContextMenu }}
      >
        <img src={src} alt="" className={className} height={height} data-testid={dataTestid} />
      </TransformComponent>
    </TransformWrapper>
  )
}
