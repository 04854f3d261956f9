import React from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { Message, AccountId } from '../backend/generated'
import { Avatar } from '../components/shared'
import { useDialog } from '../components/DialogStack'
import { useTranslationFunction } from '../i18n'
import { openChatWithContact } from '../main-screen/chatActions'
import { confirmDialog } from './messageFunctions'
import { ShownName } from '../components/ShownName'
import { services } from '../services'

const log = getLogger('renderer/message/VcardCard')

type Contact = NonNullable<Message['vcardContact']>

/** A contact card: the contact's picture or initial and name. */
export default function VcardCard({ contact }: { contact: Contact }) {
  return (
    <div className="vcard" data-testid="vcard">
      {contact.profileImage ? (
        // the card's own picture is a data address, not a file of the account, which the avatar
        // would look up among the blobs
        <div className="av-avatar">
          <img className="content" src={'data:image/jpeg;base64,' + contact.profileImage} alt="" />
        </div>
      ) : (
        <Avatar avatarPath={null} color={contact.color} displayName={contact.displayName} address={contact.addr} />
      )}
      <ShownName className="vcard-name" name={contact.displayName} />
    </div>
  )
}

/** A contact card in a message: a click offers a chat with the contact, taken from the card. */
export function VCardComponent({ accountId, message, tabIndex }: { accountId: AccountId; message: Pick<Message, 'file'> & { vcardContact: Contact }; tabIndex: number }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const contact = message.vcardContact
  const onClick = async () => {
    if (!(await confirmDialog(openDialog, tx('ask_start_chat_with', contact.displayName), tx('ok')))) return
    if (!message.file) throw new Error('the contact card has no file')
    const [contactId] = await BackendRemote.rpc.importVcard(accountId, message.file)
    if (contactId === undefined) throw new Error('the contact card holds no contact')
    const chatId = await openChatWithContact(accountId, contactId)
    await BackendRemote.rpc.createContact(accountId, contact.addr, contact.displayName)
    services.openChat?.(accountId, chatId)
  }
  return (
    <button type="button" className="vcard-button" tabIndex={tabIndex} onClick={() => void onClick().catch(error => log.error('start a chat from a contact card', error))}>
      <VcardCard contact={contact} />
    </button>
  )
}
