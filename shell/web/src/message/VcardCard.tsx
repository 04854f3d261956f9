import React from 'react'
import type { Message } from '../backend/rpc'
import { Avatar } from '../components/shared'

/** A contact card: the contact's picture or initial and name. */
export default function VcardCard({ contact }: { contact: NonNullable<Message['vcardContact']> }) {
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
      <span className="vcard-name">{contact.displayName}</span>
    </div>
  )
}
