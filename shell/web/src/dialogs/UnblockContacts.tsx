import React from 'react'
import { BackendRemote } from '../backend-com'
import type { Contact } from '../backend/generated'
import { useTranslationFunction } from '../i18n'
import { useConfirmationDialog } from '../hooks/dialog'
import { DialogBody, DialogContent, DialogWithHeader, type DialogProps } from '../components/Dialog'
import { ContactRowBody, selectedAccountId } from './contactList'
import { useBlockedContacts } from './data'

/** The blocked contacts; a click asks, then unblocks. */
export default function UnblockContacts({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const confirm = useConfirmationDialog()
  const accountId = selectedAccountId()
  const blocked = useBlockedContacts(accountId)
  const unblock = async (contact: Contact) => {
    if (await confirm({ message: tx('ask_unblock_contact'), confirmLabel: tx('menu_unblock_contact') })) await BackendRemote.rpc.unblockContact(accountId, contact.id)
  }
  return (
    <DialogWithHeader title={tx('pref_blocked_contacts')} onClose={onClose} width={400} dataTestid="unblock-contacts-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          {blocked?.length === 0 && <p className="dialog-hint">{tx('blocked_empty_hint')}</p>}
          {blocked && blocked.length > 0 && (
            <ul className="group-member-list">
              {blocked.map(c => (
                <li key={c.id} data-contact-id={c.id}>
                  <button type="button" className="contact-row" onClick={() => void unblock(c)}>
                    <ContactRowBody contact={c} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}
