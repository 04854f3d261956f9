import React, { useContext } from 'react'
import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { useTranslationFunction } from '../../i18n'
import { ScreenContext } from '../../contexts'
import { useDialog } from '../../components/DialogStack'
import { useContextMenuOpener } from '../../components/ContextMenu'
import { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions } from '../../components/Dialog'
import { useProcessQr } from '../../hooks/useProcessQr'
import { ScanContext } from '../../qr'
import { selectedAccountId } from '../contactList'
import QrImage from './QrImage'
import QrCodeCopyConfirmationDialog from './QrCodeCopyConfirmationDialog'

const log = getLogger('renderer/dialogs/qr/QrCodeShow')

/** The size of the picture that "copy image" puts on the clipboard. */
const COPY_WIDTH = 515
const COPY_HEIGHT = 630

/** Draws the SVG at the copy size and hands the PNG to the clipboard. */
async function copyQrImage(svg: string) {
  const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }))
  try {
    const image = new Image()
    image.src = url
    await image.decode()
    const canvas = document.createElement('canvas')
    canvas.width = COPY_WIDTH
    canvas.height = COPY_HEIGHT
    const context = canvas.getContext('2d')
    if (!context) throw new Error('no 2d canvas')
    context.drawImage(image, 0, 0, COPY_WIDTH, COPY_HEIGHT)
    const base64 = canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '')
    const path = await runtime.writeTempFileFromBase64('qr-code.png', base64)
    await runtime.writeClipboardImage(path)
  } finally {
    URL.revokeObjectURL(url)
  }
}

type Props = { qrCode: string; qrCodeSVG: string; description: string; onClose?: () => void; onBack?: () => void }

/** The own invitation: the picture with its menu, and a footer to copy the link. */
export function QrCodeShowQrInner({ qrCode, qrCodeSVG, description, onClose, onBack }: Props) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const { userFeedback } = useContext(ScreenContext)
  const openMenu = useContextMenuOpener()
  const processQr = useProcessQr()

  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault()
    void openMenu({ x: event.clientX, y: event.clientY }, [
      {
        label: tx('withdraw_qr_code'),
        action: () => void processQr(selectedAccountId(), qrCode, ScanContext.DEFAULT, onBack ?? onClose),
        dataTestid: 'qr-withdraw',
      },
      {
        label: tx('menu_copy_image_to_clipboard'),
        action: () => void copyQrImage(qrCodeSVG).catch(error => log.error('could not copy the QR code picture', error)),
        dataTestid: 'qr-copy-image',
      },
    ])
  }

  const copyLink = () =>
    openDialog(QrCodeCopyConfirmationDialog, {
      message: tx('share_invite_link_explain'),
      content: qrCode,
      copyCb: () => {
        userFeedback({ type: 'success', text: tx('copied_to_clipboard') })
        onClose?.()
      },
    })

  return (
    <>
      <DialogBody>
        <DialogContent>
          <QrImage svg={qrCodeSVG} alt={tx('qr_code') + '\n' + description} className="qr-image-own" focusable onContextMenu={onContextMenu} />
          <p className="qr-description">{description}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align={onClose || onBack ? 'spaceBetween' : 'center'}>
          {onBack && (
            <FooterActionButton onClick={onBack} dataTestid="qr-back">
              {tx('back')}
            </FooterActionButton>
          )}
          <FooterActionButton styling="primary" onClick={copyLink} dataTestid="qr-copy-link">
            {tx('menu_copy_link_to_clipboard')}
          </FooterActionButton>
          {onClose && (
            <FooterActionButton onClick={() => onClose()} dataTestid="qr-close">
              {tx('close')}
            </FooterActionButton>
          )}
        </FooterActions>
      </DialogFooter>
    </>
  )
}
