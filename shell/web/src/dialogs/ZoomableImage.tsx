import React, { Suspense } from 'react'
import type { ZoomableImageProps } from './ZoomableImageView'

// The zoom-and-pan component is a chunk of its own, fetched when a picture is first shown
// full size.
const View = React.lazy(() => import('./ZoomableImageView'))

/** A picture that zooms and pans over the space it is given (see `ZoomableImageView`). */
export default function ZoomableImage(props: ZoomableImageProps) {
  return (
    <Suspense fallback={null}>
      <View {...props} />
    </Suspense>
  )
}
