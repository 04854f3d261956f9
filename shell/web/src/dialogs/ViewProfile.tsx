import React, { useEffect, useRef, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import type { Contact, AccountId, ChatId, ContactId } from '../backend/generated'
import { useChatsWithContact, useContact } from '../contacts/data'
import { useTranslationFunction } from '../i18n'
import { useConfirmationDialog } from '../hooks/dialog'
import { useDialog } from '../components/DialogStack'
import { useContextMenuOpener } from '../components/ContextMenu'
import Dialog, { DialogBody, DialogContent, DialogHeader, HeaderButton, OkCancelFooterAction, autofocusField, type DialogProps } from '../components/Dialog'
import { Button, ProfileInfoHeader } from '../components/shared'
import { MessageBody, MessagesDisplayContext } from '../message/MessageBody'
import { formatRelativeTime } from '../contacts'
import { fullDateTime } from '../contacts/relativeTime'
import { openChatWithContact, useChatDialog } from '../main-screen/chatActions'
import { C_SELF } from '../message/status'
import { selectedAccountId } from './contactList'
import { useBlockedContacts, useFollowedContact, useSelfChatImage, useVerifier } from './data'
import SelectChat, { LIST_FLAGS, rowHeight, VirtualChatRows } from './SelectChat'
import EncryptionInfo from './EncryptionInfo'
import { createDraftMessage } from '../composer/draftRequest'
import { services } from '../services'

export type ProfileContact = Contact & { lastSeen?: number; isBot?: boolean; verifierId?: number | null; isKeyContact?: boolean }

const C_DEVICE = 5
const MAX_FULL_ROWS = 150
const SHORT_ROWS = 5

const openChat = (accountId: AccountId, chatId: ChatId) => services.openChat?.(accountId, chatId)

/** A contact's profile; opened with the record or with its id. */
export default function ViewProfile({
  contact,
  contactId,
  onBack,
  onAction,
  onClose,
}: { contact?: ProfileContact; contactId?: ContactId; onBack?: () => void; onAction?: () => void } & DialogProps) {
  const accountId = selectedAccountId()
  const read = useContact(accountId, contact ? undefined : contactId)
  const loaded: ProfileContact | undefined = contact ?? read
  return (
    <Dialog onClose={onClose} width={400} dataTestid="view-profile-dialog">
      {loaded && <ViewProfileInner contact={loaded} onBack={onBack} onAction={onAction} onClose={onClose} />}
    </Dialog>
  )
}

export function ViewProfileInner({ contact: initial, onBack, onAction, onClose }: { contact: ProfileContact; onBack?: () => void; onAction?: () => void; onClose: () => void }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const openMenu = useContextMenuOpener()
  const confirm = useConfirmationDialog()
  const accountId = selectedAccountId()
  const contact = useFollowedContact(accountId, initial)
  const isSelf = contact.id === C_SELF
  const isDevice = contact.id === C_DEVICE
  const selfImage = useSelfChatImage(accountId, isSelf)
  const verifier = useVerifier(accountId, isSelf || isDevice ? null : contact.verifierId)
  const blocked = useBlockedContacts(accountId)?.some(c => c.id === contact.id) ?? false
  const { blockContact } = useChatDialog(accountId)
  const menuButton = useRef<HTMLDivElement>(null)

  const sendMessage = async () => {
    openChat(accountId, await openChatWithContact(accountId, contact.id))
    onAction?.()
    onClose()
  }

  const onMenu = () => {
    const rect = menuButton.current!.getBoundingClientRect()
    void openMenu(
      { x: rect.left + 3, y: rect.bottom - 2 },
      [
        { label: tx('menu_edit_name'), action: () => openDialog(EditContactNameDialog, { contactId: contact.id, originalName: contact.authName || contact.address }), dataTestid: 'profile-menu-edit-name' },
        { label: tx('menu_share'), action: () => openDialog(ShareProfileDialog, { contact, onDone: onClose }) },
        { type: 'separator' },
        { label: tx('encryption_info_title_desktop'), action: () => openDialog(EncryptionInfo, { dmChatContact: contact.id }), dataTestid: 'profile-menu-encryption' },
        blocked
          ? {
              label: tx('menu_unblock_contact'),
              action: async () => {
                if (await confirm({ message: tx('ask_unblock_contact'), confirmLabel: tx('menu_unblock_contact') })) await BackendRemote.rpc.unblockContact(accountId, contact.id)
              },
            }
          : {
              label: tx('menu_block_contact'),
              action: () => blockContact(contact.id),
            },
      ],
      { ariaLabel: 'Profile Menu' },
    )
  }

  const displayName = isSelf ? tx('saved_messages') : contact.displayName
  const address = isDevice ? tx('device_talk_subtitle') : isSelf ? tx('chat_self_talk_subtitle') : contact.address
  const status = isSelf ? tx('saved_messages_explain') : contact.status
  const lastSeen = contact.lastSeen ?? 0

  return (
    <>
      <DialogHeader title={tx(contact.isBot ? 'bot' : 'contact')} onClickBack={onBack} onClose={onClose}>
        {!isSelf && !isDevice && (
          <div ref={menuButton} className="profile-menu-anchor">
            <HeaderButton icon="more_vert" size={24} label="Profile Menu" onClick={onMenu} dataTestid="profile-menu" />
          </div>
        )}
      </DialogHeader>
      <DialogBody>
        <DialogContent>
          <ProfileInfoHeader
            avatarPath={isSelf ? selfImage : contact.profileImage}
            color={contact.color}
            displayName={displayName}
            wasSeenRecently={contact.wasSeenRecently}
            disableFullscreen={isSelf || isDevice}
          />
          {status !== '' && (
            <div className="profile-status" data-testid="profile-status">
              <MessagesDisplayContext.Provider value={{ context: 'contact_profile_status', accountId, contactId: contact.id, closeProfileDialog: onClose }}>
                <MessageBody text={status} disableJumbomoji />
              </MessagesDisplayContext.Provider>
            </div>
          )}
          {!isSelf && lastSeen !== 0 && (
            <p className="profile-last-seen" title={tx('last_seen_at', fullDateTime(lastSeen * 1000))}>
              {tx('last_seen_relative', formatRelativeTime(lastSeen * 1000, false, tx))}
            </p>
          )}
          {!isSelf && blocked && <p className="profile-blocked">{tx('contact_is_blocked')}</p>}
          {!isDevice && (
            <div className="profile-actions">
              {blocked ? (
                <Button styling="primary" onClick={() => void BackendRemote.rpc.unblockContact(accountId, contact.id)} data-testid="profile-unblock">
                  {tx('menu_unblock_contact')}
                </Button>
              ) : (
                <Button styling="primary" onClick={() => void sendMessage()} data-testid="profile-send-message">
                  {tx('send_message')}
                </Button>
              )}
            </div>
          )}
          {!isSelf && !isDevice && (
            <div className="profile-verification" data-testid="profile-verification">
              {contact.isVerified && !contact.verifierId && <p>{tx('verified_by_unknown')}</p>}
              {contact.verifierId === C_SELF && <p>{tx('verified_by_you')}</p>}
              {verifier === 'failed' && <p>verified by: failed to load verifier contact, please report this issue</p>}
              {verifier && verifier !== 'failed' && (
                <button
                  type="button"
                  className="profile-verifier"
                  onClick={() => void BackendRemote.rpc.getContact(accountId, verifier.id).then(c => openDialog(ViewProfile, { contact: c, onAction }))}
                >
                  {tx('verified_by', verifier.name)}
                </button>
              )}
              {address && <p className="profile-address">{address}</p>}
            </div>
          )}
          {(isSelf || isDevice) && address && <p className="profile-address">{address}</p>}
          {!isSelf && !isDevice && (
            <SharedChats
              accountId={accountId}
              contactId={contact.id}
              onChat={chatId => {
                openChat(accountId, chatId)
                onAction?.()
                onClose()
              }}
            />
          )}
        </DialogContent>
      </DialogBody>
    </>
  )
}

function SharedChats({ accountId, contactId, onChat }: { accountId: AccountId; contactId: ContactId; onChat: (chatId: ChatId) => void }) {
  const tx = useTranslationFunction()
  const ids = useChatsWithContact(accountId, contactId)
  const [height] = useState(rowHeight)
  const scroller = useRef<HTMLDivElement>(null)
  // a long list shows five rows and scrolls
  const rows = ids.length > MAX_FULL_ROWS ? SHORT_ROWS : ids.length
  useEffect(() => {
    scroller.current?.style.setProperty('height', `${rows * height}px`)
  }, [rows, height])
  if (ids.length === 0) return null
  return (
    <section className="profile-shared-chats">
      <h3 className="group-members-heading">{tx('profile_shared_chats')}</h3>
      <div ref={scroller} className="profile-shared-chat-list" role="tablist" aria-orientation="vertical" aria-label={tx('profile_shared_chats')} data-testid="profile-shared-chats">
        <VirtualChatRows accountId={accountId} ids={ids} scroller={scroller} rowHeight={height} viewportHeight={rows * height} onChatClick={onChat} />
      </div>
    </section>
  )
}

/** Renames a contact; the name the contact gave itself (or its address) is the hint. */
export function EditContactNameDialog({ contactId, originalName, onClose }: { contactId: ContactId; originalName: string } & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = selectedAccountId()
  const initialName = useContact(accountId, contactId)?.name ?? ''
  const [typed, setName] = useState<string | null>(null)
  // the stored name fills the field once it is read, unless typing came first
  const name = typed ?? initialName
  return (
    <Dialog onClose={onClose} canOutsideClickClose={name === initialName} dataTestid="edit-contact-name-dialog">
      <DialogHeader title={tx('menu_edit_name')} />
      <DialogBody>
        <DialogContent paddingTop>
          <p className="dialog-hint">{tx('edit_name_explain', originalName)}</p>
          <input
            type="text"
            className="av-text-field"
            placeholder={tx('edit_name_placeholder', originalName)}
            aria-label={tx('menu_edit_name')}
            value={name}
            // renaming is the only thing this dialog does
            ref={autofocusField}
            onChange={e => setName(e.target.value)}
            data-testid="edit-contact-name"
          />
        </DialogContent>
      </DialogBody>
      <OkCancelFooterAction
        onCancel={() => onClose()}
        onOk={() => {
          onClose()
          void BackendRemote.rpc.changeContactName(accountId, contactId, name)
        }}
      />
    </Dialog>
  )
}

/** Sends a contact into a chat: a vCard for key contacts, else the address as draft text. */
export function ShareProfileDialog({ contact, onDone, onClose }: { contact: ProfileContact; onDone: () => void } & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = selectedAccountId()
  // through the chat's draft hook, so an open composer shows the card and a draft with content is replaced only on yes
  const share = async (chatId: ChatId) => {
    if (contact.isKeyContact) {
      const vcard = await BackendRemote.rpc.makeVcard(accountId, [contact.id])
      const path = await runtime.writeTempFile('contact.vcard', vcard)
      createDraftMessage(accountId, chatId, '', { path, name: contact.displayName + '.vcard', viewType: 'Vcard', deleteTempFileWhenDone: true })
    } else createDraftMessage(accountId, chatId, contact.address)
    onClose()
    onDone()
  }
  return <SelectChat headerTitle={tx('chat_share_with_title')} listFlags={LIST_FLAGS.forForwarding | LIST_FLAGS.noSpecials} onChatClick={id => void share(id)} onClose={onClose} dataTestid="share-profile-dialog" />
}
