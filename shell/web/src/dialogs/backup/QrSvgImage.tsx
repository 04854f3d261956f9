import React, { useEffect, useState } from 'react'
import { getLogger } from '../../../shared/logger'

const log = getLogger('renderer/dialogs/QrSvgImage')

/**
 * A QR code drawn by the core as SVG. The text only ever reaches the page as an image
 * behind an object URL, never as markup, so nothing in it can run or style the page.
 */
export default function QrSvgImage({ svg, alt, className }: { svg: string; alt: string; className?: string }) {
  const [url, setUrl] = useState<string | null>(null)
  useEffect(() => {
    let made: string | null = null
    try {
      made = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }))
    } catch (error) {
      log.error('could not make an image of the QR code', error)
    }
    setUrl(made)
    return () => {
      if (made) URL.revokeObjectURL(made)
    }
  }, [svg])
  if (!url) return null
  return <img className={'qr-svg-image ' + (className ?? '')} src={url} alt={alt} draggable={false} />
}
