import React, { useState } from 'react'
import { BackendRemote } from '../backend-com'
import type { Contact, AccountId, ChatId, ContactId } from '../backend/generated'
import { useContactsByIds } from '../contacts/data'
import { useFullChat } from '../chat/data'
import { useTranslationFunction } from '../i18n'
import { useAlertDialog, useConfirmationDialog } from '../hooks/dialog'
import { useSecureJoin } from '../hooks/useSecureJoin'
import { backend } from '../backend'
import { useDialog } from '../components/DialogStack'
import { useContextMenuOpener } from '../components/ContextMenu'
import QrCode from './qr/QrCode'
import ViewProfile from './ViewProfile'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { useSettingsStore } from '../stores'
import { isInviteLink, ScanContext } from '../qr'
import { C_SELF } from '../message/status'
import { CONTACT_FLAGS, ContactRowBody, errorText, PickerSearchField, PseudoRow, selectedAccountId, useContactCache, VirtualEntryList } from './contactList'
import { useContactIds } from './data'
import AddMemberDialog from './AddMemberDialog'
import { GroupImageSelector, useGroupImage } from './groupImage'
import { openChatWithContact } from '../main-screen/chatActions'
import { services } from '../services'

type Mode = 'main_' | 'regular_group' | 'plain_email' | 'broadcast_list'

// the special entries stay apart from contact ids, which are never negative
const E = { invite: -999, qr: -998, group: -997, channel: -996, email: -995, addContact: -994 } as const
const LIST_HEIGHT = 420

const openChat = (accountId: AccountId, chatId: ChatId) => services.openChat?.(accountId, chatId)

const validAddress = (text: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text)

/** The member list of a new group: removing the user's own id is ignored. */
export function useGroupMembers(initial: number[]) {
  const [members, setMembers] = useState<number[]>(initial)
  return {
    members,
    remove: (id: number) => id !== C_SELF && setMembers(m => m.filter(x => x !== id)),
    addMany: (ids: number[]) => setMembers(m => [...m, ...ids.filter(id => !m.includes(id))]),
  }
}

/** New chat: a contact, a group, a channel or an unencrypted e-mail thread. */
export default function CreateChat({ onClose }: DialogProps) {
  const [mode, setMode] = useState<Mode>('main_')
  return (
    // Escape in a form goes back to the list, as its cancel button does
    <Dialog onClose={onClose} onEscape={mode === 'main_' ? undefined : () => setMode('main_')} width={400} dataTestid="create-chat-dialog">
      {mode === 'main_' && <CreateChatMain onClose={onClose} setMode={setMode} />}
      {(mode === 'regular_group' || mode === 'plain_email') && (
        <GroupForm kind={mode === 'regular_group' ? 'group' : 'email'} title={mode === 'regular_group' ? 'menu_new_group' : 'new_email'} initialMembers={[C_SELF]} onCancel={() => setMode('main_')} onClose={onClose} />
      )}
      {mode === 'broadcast_list' && <ChannelForm onCancel={() => setMode('main_')} onClose={onClose} />}
    </Dialog>
  )
}

function CreateChatMain({ onClose, setMode }: { onClose: () => void; setMode: (m: Mode) => void }) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const confirm = useConfirmationDialog()
  const { openDialog } = useDialog()
  const openMenu = useContextMenuOpener()
  const secureJoin = useSecureJoin()
  const [settings] = useSettingsStore()
  const accountId = selectedAccountId()
  const [query, setQuery] = useState('')
  const { ids, reload } = useContactIds(accountId, CONTACT_FLAGS.addSelf, query)
  const cache = useContactCache(accountId)
  const relay = settings?.settings.is_brisko === '1'
  const text = query.trim()
  const single = ids.length === 1 ? cache.contacts.get(ids[0]) : undefined
  // until the one match has loaded, its address is unknown: no entry rather than a wrong one
  const exactMatch = ids.length === 1 && (!single || single.address.toLowerCase() === text.toLowerCase())

  const entries: number[] = [
    ...(text !== '' && isInviteLink(text) ? [E.invite] : []),
    ...(query === '' ? [E.qr, E.group] : []),
    ...(query === '' && settings?.desktopSettings.enableBroadcastLists ? [E.channel] : []),
    ...(query === '' && !relay ? [E.email] : []),
    ...ids,
    ...(!relay && text !== '' && !exactMatch ? [E.addContact] : []),
  ]

  const openContactChat = async (contactId: ContactId) => {
    try {
      openChat(accountId, await openChatWithContact(accountId, contactId))
    } catch (e) {
      void alert(tx('error_x', errorText(e)))
    }
    onClose()
  }

  const addContact = async () => {
    if (!validAddress(text)) return
    try {
      // a known address gives its contact, whose chat may be in the archive
      const id = await BackendRemote.rpc.createContact(accountId, text, null)
      openChat(accountId, await openChatWithContact(accountId, id))
      onClose()
    } catch (e) {
      void alert(tx('error_x', errorText(e)))
    }
  }

  const joinByLink = async () => {
    try {
      const chatId = await secureJoin(accountId, await backend.processQr(accountId, text))
      if (chatId === null) return
      openChat(accountId, chatId)
      onClose()
    } catch (e) {
      void alert(tx('error_x', errorText(e)))
    }
  }

  const showQr = async () => {
    const [qrCode, svg] = await BackendRemote.rpc.getChatSecurejoinQrCodeSvg(accountId, null)
    openDialog(QrCode, { qrCode, qrCodeSVG: svg, selectScan: true, scanContext: ScanContext.DEFAULT })
    onClose()
  }

  const contactMenu = (event: React.MouseEvent, contact: Contact) => {
    event.preventDefault()
    if (contact.id === C_SELF) return
    void openMenu({ x: event.clientX, y: event.clientY }, [
      { label: tx('menu_view_profile'), action: () => openDialog(ViewProfile, { contactId: contact.id }) },
      {
        label: tx('delete_contact'),
        action: async () => {
          const yes = await confirm({ message: tx('ask_delete_contact', contact.address), confirmLabel: tx('delete'), isConfirmDanger: true })
          if (!yes) return
          await BackendRemote.rpc.deleteContact(accountId, contact.id)
          reload()
        },
      },
    ])
  }

  const renderEntry = (id: number, contact: Contact | undefined) => {
    switch (id) {
      case E.invite:
        return <PseudoRow label={text} glyph="↪" dataTestid="create-chat-invite" onClick={() => void joinByLink()} />
      case E.qr:
        return <PseudoRow label={tx('menu_new_contact')} glyph="▦" dataTestid="create-chat-qr" onClick={() => void showQr()} />
      case E.group:
        return <PseudoRow label={tx('menu_new_group')} glyph="+" dataTestid="create-chat-group" onClick={() => setMode('regular_group')} />
      case E.channel:
        return <PseudoRow label={tx('new_channel')} glyph="+" dataTestid="create-chat-channel" onClick={() => setMode('broadcast_list')} />
      case E.email:
        return <PseudoRow label={tx('new_email')} glyph="✉" dataTestid="create-chat-email" onClick={() => setMode('plain_email')} />
      case E.addContact:
        return (
          <button type="button" className="contact-row" data-testid="create-chat-add-contact" onClick={() => void addContact()}>
            <ContactRowBody contact={{ displayName: tx('menu_new_contact'), address: text, color: 'lightgrey', profileImage: null }} />
          </button>
        )
    }
    if (!contact) return <div className="contact-row loading" />
    return (
      <button type="button" className="contact-row" data-contact-id={id} onClick={() => void openContactChat(id)} onContextMenu={e => contactMenu(e, contact)}>
        <ContactRowBody contact={contact} />
      </button>
    )
  }

  return (
    <>
      <DialogHeader>
        <PickerSearchField
          className="create-chat-search"
          value={query}
          onChange={setQuery}
          onKeyDown={e => {
            if (e.key !== 'ArrowDown') return
            e.preventDefault()
            e.currentTarget.closest('dialog')?.querySelector<HTMLElement>('.contact-entry-list button')?.focus({ preventScroll: true })
          }}
          dataTestid="create-chat-search"
        />
      </DialogHeader>
      <DialogBody>
        <VirtualEntryList entries={entries} cache={cache} renderEntry={renderEntry} height={LIST_HEIGHT} label={tx('contacts')} />
      </DialogBody>
    </>
  )
}

/** The form of a new group or e-mail thread; also the form of a cloned chat. */
export function GroupForm({
  kind,
  title,
  initialMembers,
  initialImage,
  onCancel,
  onClose,
}: {
  kind: 'group' | 'email'
  title: string
  initialMembers: number[]
  initialImage?: string | null
  onCancel: () => void
  onClose: () => void
}) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const { openDialog } = useDialog()
  const accountId = selectedAccountId()
  const [name, setName] = useState('')
  const [missingName, setMissingName] = useState(false)
  const { image, setImage } = useGroupImage(initialImage)
  const { members, remove, addMany } = useGroupMembers(initialMembers)
  const contacts = useContactsByIds(accountId, members)

  const addMembers = () =>
    openDialog(AddMemberDialog, {
      onOk: addMany,
      groupMembers: members,
      listFlags: CONTACT_FLAGS.addSelf | (kind === 'email' ? CONTACT_FLAGS.address : 0),
      titleMembersOrRecipients: kind === 'email' ? 'recipients' : 'members',
    })

  const submit = async () => {
    if (name === '') {
      setMissingName(true)
      return
    }
    try {
      let chatId: ChatId
      if (kind === 'group') {
        const loaded = await BackendRemote.rpc.getContactsByIds(accountId, members)
        chatId = await BackendRemote.rpc.createGroupChat(accountId, name, members.every(id => loaded[id]?.isVerified))
      } else chatId = await BackendRemote.rpc.createGroupChatUnencrypted(accountId, name)
      if (kind === 'group' && image) await BackendRemote.rpc.setChatProfileImage(accountId, chatId, image)
      await Promise.all(members.filter(id => id !== C_SELF).map(id => BackendRemote.rpc.addContactToChat(accountId, chatId, id)))
      openChat(accountId, chatId)
    } catch (e) {
      void alert(tx('error_x', errorText(e)))
    }
    onClose()
  }

  const countKey = kind === 'group' ? 'n_members' : 'n_recipients'
  return (
    <>
      <DialogHeader title={tx(title)} />
      <DialogBody>
        <DialogContent paddingTop>
          {kind === 'group' && (
            <GroupImageSelector accountId={accountId} image={image} setImage={setImage} name={name} color="#808080" />
          )}
          <input
            type="text"
            className="av-text-field group-name-field"
            placeholder={tx(kind === 'group' ? 'group_name' : 'subject')}
            aria-label={tx(kind === 'group' ? 'group_name' : 'subject')}
            value={name}
            // the name is what the form needs first
            // eslint-disable-next-line jsx-a11y/no-autofocus
            autoFocus
            spellCheck={false}
            onChange={e => {
              setName(e.target.value)
              if (e.target.value !== '') setMissingName(false)
            }}
            data-testid="group-name"
          />
          {missingName && (
            <p className="field-error" role="alert" data-testid="group-name-missing">
              {tx('group_please_enter_group_name')}
            </p>
          )}
          <h3 className="group-members-heading">{tx(countKey, String(members.length), { quantity: members.length })}</h3>
          <ul className="group-member-list">
            <li>
              <PseudoRow label={tx('group_add_members')} glyph="+" onClick={addMembers} dataTestid="group-add-members" />
            </li>
            {members.map(id => {
              const c = contacts[id]
              if (!c) return null
              return (
                <li key={id} className="group-member" data-contact-id={id}>
                  <div className="contact-row">
                    <ContactRowBody contact={c} />
                  </div>
                  {id !== C_SELF && (
                    <button type="button" className="member-remove" aria-label={tx('remove_desktop')} title={tx('remove_desktop')} onClick={() => remove(id)}>
                      ×
                    </button>
                  )}
                </li>
              )
            })}
          </ul>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={onCancel}>{tx('cancel')}</FooterActionButton>
          <FooterActionButton styling="primary" onClick={() => void submit()} dataTestid="group-submit">
            {tx(kind === 'group' ? 'group_create_button' : 'perm_continue')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </>
  )
}

function ChannelForm({ onCancel, onClose }: { onCancel: () => void; onClose: () => void }) {
  const tx = useTranslationFunction()
  const accountId = selectedAccountId()
  const [name, setName] = useState('')
  const [missingName, setMissingName] = useState(false)
  // a failure here is not caught: it reaches the page's error report
  const submit = async () => {
    if (name === '') {
      setMissingName(true)
      return
    }
    const chatId = await BackendRemote.rpc.createBroadcast(accountId, name)
    await BackendRemote.rpc.setChatName(accountId, chatId, name)
    onClose()
    openChat(accountId, chatId)
  }
  return (
    <>
      <DialogHeader title={tx('new_channel')} />
      <DialogBody>
        <DialogContent paddingTop>
          <p className="channel-hint">{tx('chat_new_channel_hint')}</p>
          <input
            type="text"
            className="av-text-field group-name-field"
            placeholder={tx('name_desktop')}
            aria-label={tx('name_desktop')}
            value={name}
            // the name is what the form needs first
            // eslint-disable-next-line jsx-a11y/no-autofocus
            autoFocus
            onChange={e => {
              setName(e.target.value)
              if (e.target.value !== '') setMissingName(false)
            }}
            data-testid="channel-name"
          />
          {missingName && (
            <p className="field-error" role="alert">
              {tx('please_enter_channel_name')}
            </p>
          )}
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={onCancel}>{tx('cancel')}</FooterActionButton>
          <FooterActionButton styling="primary" onClick={() => void submit()} dataTestid="channel-submit">
            {tx('create')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </>
  )
}

/** A new group (or e-mail thread) from an existing chat's members and image. */
export function CloneChat({ chatTemplateId, onClose }: { chatTemplateId: number } & DialogProps) {
  const accountId = selectedAccountId()
  const chat = useFullChat(accountId, chatTemplateId)
  return (
    <Dialog onClose={onClose} width={400} dataTestid="clone-chat-dialog">
      {chat && (
        <GroupForm
          kind={chat.isEncrypted ? 'group' : 'email'}
          title="clone_chat"
          initialMembers={chat.contactIds}
          initialImage={chat.isEncrypted ? chat.profileImage : null}
          onCancel={onClose}
          onClose={onClose}
        />
      )}
    </Dialog>
  )
}
