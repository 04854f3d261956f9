import React, { useState } from 'react'
import type { Contact } from '../backend/generated'
import Dialog, { DialogBody, DialogHeader, type DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'
import { CONTACT_FLAGS, ContactRowBody, PickerSearchField, selectedAccountId, useContactCache, VirtualEntryList } from './contactList'
import { useContactIds } from './data'

const LIST_HEIGHT = 420

/** Picks one contact, the user's own included; the caller closes the dialog. */
export default function SelectContactDialog({ onOk, onClose, dataTestid }: { onOk: (contact: Contact) => void } & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = selectedAccountId()
  const [query, setQuery] = useState('')
  const { ids } = useContactIds(accountId, CONTACT_FLAGS.addSelf, query)
  const cache = useContactCache(accountId)
  const renderEntry = (id: number, contact: Contact | undefined) =>
    contact ? (
      <button type="button" className="contact-row" data-contact-id={id} onClick={() => onOk(contact)}>
        <ContactRowBody contact={contact} />
      </button>
    ) : (
      <div className="contact-row loading" />
    )
  return (
    <Dialog onClose={onClose} width={400} dataTestid={dataTestid ?? 'select-contact-dialog'}>
      <DialogHeader>
        <PickerSearchField className="create-chat-search" value={query} onChange={setQuery} dataTestid="select-contact-search" />
      </DialogHeader>
      <DialogBody>
        <VirtualEntryList entries={ids} cache={cache} renderEntry={renderEntry} height={LIST_HEIGHT} label={tx('contacts')} />
      </DialogBody>
    </Dialog>
  )
}
