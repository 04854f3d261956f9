import React from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { Contact, AccountId, ChatId } from '../backend/generated'
import { Avatar } from '../components/shared'
import { useTranslationFunction } from '../i18n'
import { useProcessQr } from '../hooks/useProcessQr'
import { openChatWithContact } from '../main-screen/chatActions'
import { readInviteLink, ScanContext } from '../qr'
import { ShownName } from '../components/ShownName'

const log = getLogger('renderer/chatlist-search')

/** A contact's avatar, name and address, as a search result row shows them. */
export function ContactRowContent({ contact: c }: { contact: Contact }) {
  return (
    <>
      <Avatar avatarPath={c.profileImage} color={c.color} displayName={c.displayName} address={c.address} wasSeenRecently={c.wasSeenRecently} />
      <div className="content">
        <div className="header">
          <ShownName className="name" name={c.displayName} />
        </div>
        <div className="summary">{c.address}</div>
      </div>
    </>
  )
}

function PseudoItem(p: { letter: string; title: string; sub?: string; onClick: () => void; dataTestid: string; height: number }) {
  return (
    <button type="button" className="chat-list-item pseudo-search-item" style={{ height: p.height }} onClick={p.onClick} data-testid={p.dataTestid}>
      <span className="pseudo-avatar" aria-hidden="true">
        {p.letter}
      </span>
      <div className="content">
        <div className="header">
          <ShownName className="name" name={p.title} />
        </div>
        {p.sub && <div className="summary">{p.sub}</div>}
      </div>
    </button>
  )
}

/** A new contact for the address typed into the search; its chat opens. */
export function AddContactItem(p: { accountId: AccountId; query: string; height: number; onChatCreated: (chatId: ChatId) => void }) {
  const tx = useTranslationFunction()
  const create = async () => {
    try {
      const contactId = await BackendRemote.rpc.createContact(p.accountId, p.query.trim(), null)
      p.onChatCreated(await openChatWithContact(p.accountId, contactId))
    } catch (e) {
      log.error('the contact could not be created', e)
    }
  }
  return <PseudoItem letter="+" title={tx('menu_new_contact')} sub={p.query.trim() + ' ...'} onClick={() => void create()} dataTestid="search-add-contact" height={p.height} />
}

/**
 * An invite link typed into the search: the contact or group it names, as the link itself
 * tells; the core reads it only once it is clicked (see `readInviteLink`).
 */
export function InviteLinkItem(p: { accountId: AccountId; link: string; height: number; onDone: () => void }) {
  const tx = useTranslationFunction()
  const processQr = useProcessQr()
  const link = p.link.trim()
  const info = readInviteLink(link)
  const onClick = () => void processQr(p.accountId, link, ScanContext.DEFAULT, p.onDone)
  if (info.kind === 'contact') {
    return <PseudoItem letter="+" title={info.name} sub={info.address} onClick={onClick} dataTestid="search-invite-link" height={p.height} />
  }
  return info.kind === 'group' ? (
    <PseudoItem letter="+" title={info.name} sub={tx('join_group')} onClick={onClick} dataTestid="search-invite-link" height={p.height} />
  ) : (
    <PseudoItem letter="+" title={tx('menu_new_contact')} onClick={onClick} dataTestid="search-invite-link" height={p.height} />
  )
}
