import React from 'react'
import Dialog, { DialogHeader, type DialogProps } from '../components/Dialog'
import Gallery from '../gallery/Gallery'
import { useTranslationFunction } from '../i18n'
import type { ChatId } from '../backend/generated'

/** The gallery of one chat, or of all chats of the account, in a dialog. */
export default function MediaView({ chatId, onClose }: { chatId: ChatId | 'all' } & DialogProps) {
  const tx = useTranslationFunction()
  return (
    <Dialog onClose={onClose} className="media-view-dialog" dataTestid="media-view" aria-labelledby="media-view-heading">
      <DialogHeader title={tx(chatId === 'all' ? 'all_apps_and_media' : 'apps_and_media')} onClose={() => onClose()} id="media-view-heading" />
      <Gallery chatId={chatId} onClose={() => onClose()} />
    </Dialog>
  )
}
