import React, { useMemo } from 'react'
import { useContactsByIds } from '../contacts/data'
import { useTranslationFunction } from '../i18n'
import { useDialog } from '../components/DialogStack'
import { Avatar } from '../components/shared'
import { ViewProfile } from './index'
import { C_SELF } from '../message/status'
import { DialogBody, DialogContent, DialogWithHeader, type DialogProps } from '../components/Dialog'
import { ShownName } from '../components/ShownName'
import { useServices } from '../services'

/** Who reacted with what; another person's row leads to their profile. */
export default function ReactionsDialog({ reactionsByContact, onClose }: { reactionsByContact: Record<number, string[]> } & DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const accountId = useServices().selectedAccountId!
  const ids = useMemo(() => Object.keys(reactionsByContact).map(Number), [reactionsByContact])
  const contacts = useContactsByIds(accountId, ids)
  const rows = Object.entries(reactionsByContact)
    .map(([id, list]) => ({ contact: contacts[Number(id)], emoji: list[0] }))
    .filter(r => r.contact)
  return (
    <DialogWithHeader title={tx('reactions')} onClose={onClose} width={400} dataTestid="reactions-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          <ul className="reactions-dialog-list">
            {rows.map(({ contact, emoji }) => {
              const own = contact.id === C_SELF
              const body = (
                <>
                  <Avatar avatarPath={contact.profileImage} color={contact.color} displayName={contact.displayName} className="small" />
                  <ShownName className="reactions-dialog-name" name={contact.displayName} />
                  <span className="reactions-dialog-emoji">{emoji}</span>
                </>
              )
              return (
                <li key={contact.id} data-contact-id={contact.id}>
                  {own ? (
                    <div className="reactions-dialog-row">{body}</div>
                  ) : (
                    <button
                      type="button"
                      className="reactions-dialog-row"
                      onClick={() => {
                        onClose()
                        openDialog(ViewProfile, { contactId: contact.id })
                      }}
                    >
                      {body}
                    </button>
                  )}
                </li>
              )
            })}
          </ul>
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}
