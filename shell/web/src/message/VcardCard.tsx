import React from 'react'
import type { Message } from '../backend/rpc'
import { Avatar } from '../components/shared'

/** A contact card: the contact's picture or initial and name. */
export default function VcardCard({ contact }: { contact: NonNullable<Message['vcardContact']> }) {
  return (
    <div className="vcard" data-testid="vcard">
      <Avatar avatarPath={contact.profileImage ? 'data:image/jpeg;base64,' + contact.profileImage : null} color={contact.color} displayName={contact.displayName} address={contact.addr} />
      <span className="vcard-name">{contact.displayName}</span>
    </div>
  )
}
