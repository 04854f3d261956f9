import React from 'react'
import { runtime } from '../../runtime/runtime'
import { useTranslationFunction } from '../i18n'
import { useContextMenuOpener } from '../components/ContextMenu'
import Dialog, { HeaderButton, type DialogProps } from '../components/Dialog'
import ZoomableImage from './ZoomableImage'

const fileName = (path: string) => path.replace(/^.*[/\\]/, '')

/** A profile image over the whole window, zoomable, with save and close. */
export default function FullscreenAvatar({ imagePath, onClose }: { imagePath: string } & DialogProps) {
  const tx = useTranslationFunction()
  const openMenu = useContextMenuOpener()
  const save = () => void runtime.downloadFile(imagePath, fileName(imagePath))
  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault()
    void openMenu({ x: event.clientX, y: event.clientY }, [
      { label: tx('menu_copy_image_to_clipboard'), action: () => void runtime.writeClipboardImage(imagePath) },
      { label: tx('menu_export_attachment'), action: save },
    ])
  }
  return (
    <Dialog onClose={onClose} unstyled dataTestid="fullscreen-avatar">
      <div className="fullscreen-avatar-buttons">
        <HeaderButton icon="download" size={26} label={tx('save')} onClick={save} dataTestid="fullscreen-avatar-save" />
        <HeaderButton icon="cross" size={26} label={tx('close')} onClick={() => onClose()} dataTestid="fullscreen-avatar-close" />
      </div>
      <div className="fullscreen-avatar-image">
        <ZoomableImage src={runtime.transformBlobURL(imagePath)} onContextMenu={onContextMenu} dataTestid="fullscreen-avatar-img" />
      </div>
    </Dialog>
  )
}
