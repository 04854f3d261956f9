import React from 'react'
import { getLogger } from '../../shared/logger'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import type { Contact, Viewtype, AccountId, ChatId } from '../backend/generated'
import { useContextMenuOpener } from '../components/ContextMenu'
import Icon from '../components/Icon'
import ConfirmSendingFiles from '../dialogs/ConfirmSendingFiles'
import SelectContactDialog from '../dialogs/SelectContactDialog'
import { useDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'
import { rememberLastUsedPath } from '../stores/lastUsedPath'
import { baseName, folderOf, IMAGE_EXTENSIONS, vcardFileName } from './attachments'
import { sendFiles } from './sendMessage'

const log = getLogger('renderer/composer/attachment-menu')

type Props = {
  accountId: AccountId
  chatId: ChatId
  chatName: string
  addFileToDraft: (path: string, fileName: string | null, viewType: Viewtype) => Promise<void>
  showAppPicker: () => void
}

/** The composer's button that adds a contact card, an app, files or pictures. */
export default function MenuAttachment({ accountId, chatId, chatName, addFileToDraft, showAppPicker }: Props) {
  const tx = useTranslationFunction()
  const openMenu = useContextMenuOpener()
  const { openDialog, closeDialog } = useDialog()

  const askToSend = (paths: string[], viewType: Viewtype) =>
    openDialog(ConfirmSendingFiles, {
      sanitizedFileList: paths.map(baseName),
      chatName,
      onClick: (send: boolean) => {
        if (!send) return
        sendFiles(
          accountId,
          chatId,
          paths.map(path => ({ path, fileName: null, viewType })),
        ).catch(error => log.error('sending the chosen files failed', error))
      },
    })

  const choose = async (viewType: 'File' | 'Image') => {
    const { defaultPath, setLastPath } = await rememberLastUsedPath('last_directory:attachment', name => runtime.getAppPath(name))
    const filters = viewType === 'Image' ? [{ name: tx('image'), extensions: IMAGE_EXTENSIONS }] : [{ name: 'All Files', extensions: ['*'] }]
    const paths = await runtime.showOpenFileDialog({ title: tx('attachment'), filters, properties: ['openFile', 'multiSelections'], defaultPath })
    if (paths.length === 0) return
    setLastPath(folderOf(paths[0]))
    if (paths.length === 1) await addFileToDraft(paths[0], baseName(paths[0]), viewType)
    else askToSend(paths, viewType)
  }

  const chooseContact = () => {
    const id = openDialog(SelectContactDialog, {
      onOk: (contact: Contact) => {
        void (async () => {
          try {
            const card = await BackendRemote.rpc.makeVcard(accountId, [contact.id])
            const path = await runtime.writeTempFile(vcardFileName(contact), card)
            await addFileToDraft(path, null, 'Vcard')
          } catch (error) {
            log.error('adding the contact card failed', error)
          } finally {
            closeDialog(id)
          }
        })()
      },
    })
  }

  const open = (button: HTMLElement) => {
    const { left, top } = button.getBoundingClientRect()
    return openMenu(
      { x: left, y: top },
      [
        { label: tx('contact'), icon: 'person', action: chooseContact, dataTestid: 'attachment-menu-contact' },
        { label: tx('webxdc_app'), icon: 'apps', action: showAppPicker, dataTestid: 'attachment-menu-app' },
        { label: tx('file'), icon: 'upload-file', action: () => void choose('File').catch(e => log.error('attaching a file failed', e)), dataTestid: 'attachment-menu-file' },
        { type: 'separator' },
        { label: tx('image'), icon: 'image', action: () => void choose('Image').catch(e => log.error('attaching an image failed', e)), dataTestid: 'attachment-menu-image' },
      ],
      { ariaLabel: tx('menu_add_attachment') },
    )
  }

  return (
    <button
      type="button"
      className="composer-button attachment-button"
      aria-label={tx('menu_add_attachment')}
      title={tx('menu_add_attachment')}
      aria-haspopup="menu"
      onClick={event => void open(event.currentTarget)}
      onContextMenu={event => event.preventDefault()}
      data-testid="attachment-menu-button"
    >
      <Icon icon="paperclip" size={20} />
    </button>
  )
}
