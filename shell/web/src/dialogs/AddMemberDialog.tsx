import React, { useRef, useState } from 'react'
import { BackendRemote } from '../backend-com'
import type { Contact } from '../backend/generated'
import { useTranslationFunction } from '../i18n'
import { useAlertDialog } from '../hooks/dialog'
import { useMeasured } from '../hooks/useMeasured'
import { Avatar } from '../components/shared'
import Dialog, { DialogBody, DialogHeader, OkCancelFooterAction, type DialogProps } from '../components/Dialog'
import { C_SELF } from '../message/status'
import { CONTACT_FLAGS, ContactRowBody, errorText, PickerSearchField, PseudoRow, selectedAccountId, useContactCache, VirtualEntryList } from './contactList'
import { useContactIds } from './data'
import { ShownName } from '../components/ShownName'

const PSEUDO_NEW = -1
const BODY_LIST_HEIGHT = 360
const looksLikeAddress = (text: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text)

/** Chooses contacts to add to a group; contacts typed in here are deleted again on cancel. */
export default function AddMemberDialog({
  onOk,
  groupMembers,
  listFlags,
  titleMembersOrRecipients,
  onClose,
}: {
  onOk: (ids: number[]) => void
  groupMembers: number[]
  listFlags: number
  titleMembersOrRecipients: 'members' | 'recipients'
} & DialogProps) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const accountId = selectedAccountId()
  const [query, setQuery] = useState('')
  const [chosen, setChosen] = useState<Contact[]>([])
  // only ids of contacts that did not exist before this dialog; deleting any other would
  // remove a contact the user already had
  const created = useRef<number[]>([])
  const { ids } = useContactIds(accountId, listFlags, query)
  const cache = useContactCache(accountId)
  const chips = useRef<HTMLDivElement>(null)
  // Measured by an observer: the dialog is not laid out yet when its content first commits,
  // and a first pick must not resize it under the pointer.
  const listHeight = BODY_LIST_HEIGHT - useMeasured(chips, el => el.offsetHeight)
  const search = useRef<HTMLInputElement>(null)

  const isChosen = (id: number) => chosen.some(c => c.id === id)
  const toggle = (contact: Contact) => setChosen(list => (list.some(c => c.id === contact.id) ? list.filter(c => c.id !== contact.id) : [...list, contact]))

  const text = query.trim()
  const showPseudo = text !== '' && ids.length === 0 && (listFlags & CONTACT_FLAGS.address) !== 0
  const entries = showPseudo ? [...ids, PSEUDO_NEW] : ids

  const addTyped = async () => {
    try {
      const existing = await BackendRemote.rpc.lookupContactIdByAddr(accountId, text)
      const id = await BackendRemote.rpc.createContact(accountId, text, null)
      if (existing === null) created.current.push(id)
      const contact = await BackendRemote.rpc.getContact(accountId, id)
      setChosen(list => (list.some(c => c.id === id) ? list : [...list, contact]))
      setQuery('')
    } catch (e) {
      await alert(tx('error_x', errorText(e)))
    }
  }

  const cancel = async () => {
    const ids = created.current.splice(0)
    await Promise.all(ids.map(id => BackendRemote.rpc.deleteContact(accountId, id)))
    onClose()
  }

  const renderEntry = (id: number, contact: Contact | undefined) => {
    if (id === PSEUDO_NEW) {
      if (!looksLikeAddress(text)) return <PseudoRow label={tx('menu_new_contact')} glyph="+" />
      return (
        <label className="contact-row checkable" data-testid="add-member-new">
          <input type="checkbox" checked={false} onChange={() => void addTyped()} />
          <ContactRowBody contact={{ displayName: text, address: text, color: 'lightgrey', profileImage: null }} />
        </label>
      )
    }
    if (!contact) return <div className="contact-row loading" />
    const member = groupMembers.includes(id)
    return (
      <label className="contact-row checkable" data-contact-id={id}>
        <input type="checkbox" checked={member || isChosen(id)} disabled={member || id === C_SELF} onChange={() => toggle(contact)} />
        <ContactRowBody contact={contact} />
      </label>
    )
  }

  const onSearchKey = (event: React.KeyboardEvent) => {
    const list = event.currentTarget.closest('dialog')?.querySelector('.contact-entry-list')
    if (event.key === 'Enter') {
      event.preventDefault()
      list?.querySelector<HTMLInputElement>('input[type="checkbox"]:not(:disabled)')?.click()
    } else if (event.key === 'ArrowDown') {
      event.preventDefault()
      list?.querySelector<HTMLElement>('input, button')?.focus({ preventScroll: true })
    }
  }

  return (
    <Dialog onClose={() => void cancel()} canOutsideClickClose={false} dataTestid="add-member-dialog">
      <DialogHeader title={tx(titleMembersOrRecipients === 'recipients' ? 'add_recipients' : 'group_add_members')} />
      <DialogBody className="add-member-body">
        <div ref={chips} className="add-member-chips">
          {chosen.map(c => (
            <span key={c.id} className="add-member-chip" data-testid="add-member-chip">
              <Avatar avatarPath={c.profileImage} color={c.color} displayName={c.displayName} address={c.address} className="tiny" />
              <ShownName className="chip-name" name={c.displayName} />
              <button type="button" className="chip-remove" aria-label="Remove" title="Remove" onClick={() => toggle(c)}>
                ×
              </button>
            </span>
          ))}
          <PickerSearchField ref={search} className="add-member-search" value={query} onChange={setQuery} onKeyDown={onSearchKey} dataTestid="add-member-search" />
        </div>
        <VirtualEntryList entries={entries} cache={cache} renderEntry={renderEntry} height={Math.max(listHeight, 128)} label={tx('contacts')} />
      </DialogBody>
      <OkCancelFooterAction
        onCancel={() => void cancel()}
        disableOK={chosen.length === 0}
        onOk={() => {
          created.current = []
          onOk(chosen.map(c => c.id))
          onClose()
        }}
      />
    </Dialog>
  )
}
