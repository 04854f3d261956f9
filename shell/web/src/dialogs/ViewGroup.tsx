import React, { useCallback, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import { backend } from '../backend'
import type { Contact, FullChat, AccountId } from '../backend/generated'
import { useTranslationFunction } from '../i18n'
import { useAlertDialog, useConfirmationDialog } from '../hooks/dialog'
import { useDialog } from '../components/DialogStack'
import Dialog, { DialogBody, DialogContent, DialogHeader, DialogWithHeader, OkCancelFooterAction, type DialogProps } from '../components/Dialog'
import { ProfileInfoHeader } from '../components/shared'
import { C_SELF } from '../message/status'
import { CONTACT_FLAGS, ContactRowBody, errorText, PseudoRow, selectedAccountId } from './contactList'
import AddMemberDialog from './AddMemberDialog'
import { GroupImageSelector } from './groupImage'
import { ViewProfileInner } from './ViewProfile'
import QrImage from './qr/QrImage'
import { useGroupMembers } from './data'

const log = getLogger('renderer/dialogs/ViewGroup')

/** The state of an open group view; name and image changes are saved at once. */
export function useGroup(accountId: AccountId, initial: FullChat) {
  const { chat, pastContacts } = useGroupMembers(accountId, initial)
  // no image is null to the core, as the chat record has it
  const save = useCallback((name: string, image: string) => backend.modifyGroup(accountId, chat.id, name, image || null), [accountId, chat.id])
  return { chat, pastContacts, save }
}

/** A group or the user's own channel: members, past members, name, image and invitation code. */
export default function ViewGroup({ chat: initial, onClose }: { chat: FullChat } & DialogProps) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const confirm = useConfirmationDialog()
  const { openDialog } = useDialog()
  const accountId = selectedAccountId()
  const { chat, pastContacts, save } = useGroup(accountId, initial)
  const [profile, setProfile] = useState<Contact | null>(null)
  const isChannel = chat.chatType === 'OutBroadcast'
  // unencrypted groups cannot be edited: their name is only the subject
  const canEdit = chat.canSend && chat.isEncrypted

  const openEdit = () =>
    openDialog(EditGroupNameDialog, {
      groupName: chat.name,
      groupImage: chat.profileImage,
      groupColor: chat.color,
      isBroadcast: isChannel,
      onOk: (name: string, image: string) => void save(name || chat.name, image),
    })

  const addMembers = () =>
    openDialog(AddMemberDialog, {
      groupMembers: chat.contactIds,
      listFlags: CONTACT_FLAGS.addSelf,
      titleMembersOrRecipients: isChannel ? 'recipients' : 'members',
      onOk: async (ids: number[]) => {
        try {
          await Promise.all(ids.map(id => BackendRemote.rpc.addContactToChat(accountId, chat.id, id)))
          log.info(`Account ${accountId} added ${ids.length} members to group ${chat.id} (${ids.join(', ')})`)
        } catch (e) {
          void alert(tx('error_x', 'Failed to modify group members: ' + errorText(e)))
        }
      },
    })

  const removeMember = async (contact: Contact) => {
    const yes = await confirm({ message: tx(isChannel ? 'ask_remove_from_channel' : 'ask_remove_members', contact.displayName), confirmLabel: tx('delete'), isConfirmDanger: true })
    if (!yes) return
    try {
      await BackendRemote.rpc.removeContactFromChat(accountId, chat.id, contact.id)
      log.info(`Account ${accountId} removed member ${contact.id} from group ${chat.id})`)
    } catch (e) {
      void alert(tx('error_x', 'Failed to modify group members: ' + errorText(e)))
    }
  }

  const showQr = async () => {
    const [qrCode, svg] = await BackendRemote.rpc.getChatSecurejoinQrCodeSvg(accountId, chat.id)
    openDialog(ShowQRDialog, { qrCode, qrCodeSVG: svg, groupName: chat.name })
  }

  if (profile) {
    return (
      <Dialog onClose={onClose} width={400} dataTestid="view-group-dialog">
        <ViewProfileInner contact={profile} onBack={() => setProfile(null)} onClose={onClose} />
      </Dialog>
    )
  }

  const count = chat.contactIds.length
  const subtitle = isChannel
    ? tx('n_recipients', String(count), { quantity: count })
    : count > 1 || chat.selfInGroup
      ? tx('n_members', String(count), { quantity: count })
      : ''
  const memberRow = (c: Contact, removable: boolean) => (
    <li key={c.id} className="group-member" data-contact-id={c.id}>
      {c.id === C_SELF ? (
        <div className="contact-row">
          <ContactRowBody contact={c} />
        </div>
      ) : (
        <button type="button" className="contact-row" onClick={() => setProfile(c)}>
          <ContactRowBody contact={c} />
        </button>
      )}
      {removable && c.id !== C_SELF && (
        <button type="button" className="member-remove" aria-label={tx('remove_desktop')} title={tx('remove_desktop')} onClick={() => void removeMember(c)} data-testid="member-remove">
          ×
        </button>
      )}
    </li>
  )

  return (
    <Dialog onClose={onClose} width={400} dataTestid="view-group-dialog">
      <DialogHeader title={tx(canEdit && isChannel ? 'channel' : 'tab_group')} onClickEdit={canEdit ? openEdit : undefined} onClose={onClose} />
      <DialogBody>
        <DialogContent>
          <ProfileInfoHeader avatarPath={chat.profileImage} color={chat.color} displayName={chat.name} />
          {subtitle && (
            <p className="group-subtitle" data-testid="group-subtitle">
              {subtitle}
            </p>
          )}
          <ul className="group-member-list">
            {canEdit && !isChannel && (
              <li>
                <PseudoRow label={tx('group_add_members')} glyph="+" onClick={addMembers} dataTestid="group-add-members" />
              </li>
            )}
            {canEdit && (
              <li>
                <PseudoRow label={tx('qrshow_title')} glyph="▦" onClick={() => void showQr()} dataTestid="group-show-qr" />
              </li>
            )}
            {chat.contacts.map(c => memberRow(c, canEdit))}
          </ul>
          {pastContacts.length > 0 && (
            <>
              <h3 className="group-members-heading">{tx('past_members')}</h3>
              <ul className="group-member-list" data-testid="past-members">
                {pastContacts.map(c => memberRow(c, false))}
              </ul>
            </>
          )}
        </DialogContent>
      </DialogBody>
    </Dialog>
  )
}

/** A group's invitation code. */
export function ShowQRDialog({ qrCodeSVG, groupName, onClose }: { qrCode: string; qrCodeSVG: string; groupName: string } & DialogProps) {
  const tx = useTranslationFunction()
  return (
    <DialogWithHeader title={tx('qrshow_title')} onClose={onClose} dataTestid="show-qr-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          <QrImage svg={qrCodeSVG} alt={tx('qrshow_join_group_hint', groupName)} />
          <p className="qr-description">{tx('qrshow_join_group_hint', groupName)}</p>
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}

/** Name and image of a group or channel; the caller saves them. */
export function EditGroupNameDialog({
  groupName,
  groupImage,
  groupColor,
  isBroadcast,
  onOk,
  onClose,
}: {
  groupName: string
  groupImage: string | null
  groupColor: string
  isBroadcast: boolean
  onOk: (name: string, image: string) => void
} & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = selectedAccountId()
  const [name, setName] = useState(groupName)
  const [image, setImage] = useState(groupImage ?? '')
  const unchanged = name === groupName && image === (groupImage ?? '')
  return (
    <Dialog onClose={onClose} canOutsideClickClose={unchanged} dataTestid="edit-group-name-dialog">
      <DialogHeader title={tx(isBroadcast ? 'channel_name' : 'menu_group_name_and_image')} />
      <DialogBody>
        <DialogContent paddingTop>
          <GroupImageSelector accountId={accountId} image={image} setImage={setImage} name={name} color={groupColor} />
          <input
            type="text"
            className="av-text-field"
            placeholder={tx(isBroadcast ? 'channel_name' : 'group_name')}
            aria-label={tx(isBroadcast ? 'channel_name' : 'group_name')}
            value={name}
            onChange={e => setName(e.target.value)}
            data-testid="edit-group-name"
          />
          {name === '' && (
            <p className="field-error" role="alert">
              {tx(isBroadcast ? 'please_enter_channel_name' : 'group_please_enter_group_name')}
            </p>
          )}
        </DialogContent>
      </DialogBody>
      <OkCancelFooterAction
        onCancel={() => onClose()}
        onOk={() => {
          onOk(name, image)
          onClose()
        }}
      />
    </Dialog>
  )
}

/** A mailing list or a received channel: picture and name, nothing to edit. */
export function MailingListProfile({ chat, onClose }: { chat: FullChat } & DialogProps) {
  const tx = useTranslationFunction()
  return (
    <DialogWithHeader title={tx(chat.chatType === 'InBroadcast' ? 'channel' : 'mailing_list')} onClose={onClose} width={400} dataTestid="mailing-list-profile">
      <DialogBody>
        <DialogContent paddingBottom>
          <ProfileInfoHeader avatarPath={chat.profileImage} color={chat.color} displayName={chat.name} />
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}
