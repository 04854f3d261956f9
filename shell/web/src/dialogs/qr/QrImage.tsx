import React, { useEffect, useState } from 'react'
import { getLogger } from '../../../shared/logger'

const log = getLogger('renderer/dialogs/qr/QrImage')

type Props = {
  svg: string
  alt: string
  className?: string
  focusable?: boolean
  onContextMenu?: (event: React.MouseEvent) => void
  dataTestid?: string
}

/**
 * A QR code from the core's SVG text. The text reaches the page only as an object URL in an
 * image, never as markup: a picture cannot run scripts or touch the page around it.
 */
export default function QrImage({ svg, alt, className, focusable, onContextMenu, dataTestid = 'qr-image' }: Props) {
  const [url, setUrl] = useState<string | null>(null)
  useEffect(() => {
    let objectUrl: string
    try {
      objectUrl = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }))
    } catch (error) {
      log.error('could not make the QR code picture', error)
      setUrl(null)
      return
    }
    setUrl(objectUrl)
    return () => URL.revokeObjectURL(objectUrl)
  }, [svg])
  if (!url) return null
  return (
    <img
      src={url}
      alt={alt}
      className={'qr-image ' + (className ?? '')}
      draggable={false}
      // the picture takes focus so that its menu is reachable from the keyboard
      // eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex
      tabIndex={focusable ? 0 : undefined}
      onContextMenu={onContextMenu}
      data-testid={dataTestid}
    />
  )
}
