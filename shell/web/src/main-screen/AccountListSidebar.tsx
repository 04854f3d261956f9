import React, { useEffect, useMemo, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { throttle } from '../../shared/util'
import { runtime } from '../../runtime/runtime'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { Account } from '../backend/rpc'
import { Avatar } from '../components/shared'
import Icon from '../components/Icon'
import { useContextMenuOpener } from '../components/ContextMenu'
import { mouseEventToPosition } from '../components/ContextMenu/placement'
import { useTranslationFunction } from '../i18n'
import { AccountNotificationStoreInstance, useAccountNotificationStore, useSettingsValue } from '../stores'
import { dropPosition, reorderAccounts, type DropIndicator } from '../hooks/accountOrder'
import { ActionEmitter, KeybindAction } from '../keybindings'

const log = getLogger('renderer/account-sidebar')

type Props = {
  /** none while no account is selected */
  selectedAccountId: number | undefined
  onSelectAccount: (id: number) => Promise<void>
  onAddAccount: () => void
  onOpenAccountDeletion: (id: number) => void
}

/** One button per account, with unread badges; dragging reorders them. Its own state only: a chat switch leaves it alone. */
export default React.memo(AccountListSidebar)

function AccountListSidebar({ selectedAccountId, onSelectAccount, onAddAccount, onOpenAccountDeletion }: Props) {
  const tx = useTranslationFunction()
  // the records come with the list: each button shows its avatar from the first render on
  const [accounts, setAccounts] = useState<Account[] | null>(null)
  const [failed, setFailed] = useState<string | null>(null)
  const syncAll = useSettingsValue(s => s?.desktopSettings.syncAllAccounts ?? true)
  const [{ accounts: muted }] = useAccountNotificationStore()
  const [dragged, setDragged] = useState<number | null>(null)
  const [drop, setDrop] = useState<DropIndicator | null>(null)

  const fetchAccounts = useMemo(
    () =>
      throttle(() => {
        BackendRemote.rpc.getAllAccounts().then(
          list => (setAccounts(list), setFailed(null)),
          e => setFailed(String((e as Error).message ?? e)),
        )
      }, 200),
    [],
  )
  const ids = useMemo(() => accounts?.map(a => a.id) ?? null, [accounts])
  useEffect(() => {
    fetchAccounts()
    BackendRemote.on('AccountsChanged', fetchAccounts)
    return () => {
      BackendRemote.off('AccountsChanged', fetchAccounts)
      fetchAccounts.cancel()
    }
  }, [fetchAccounts])

  const onDrop = async () => {
    if (ids && dragged !== null && drop) {
      const order = reorderAccounts(ids, dragged, drop)
      if (order) {
        await BackendRemote.rpc.setAccountsOrder(order)
        fetchAccounts()
      }
    }
    setDragged(null)
    setDrop(null)
  }

  return (
    <nav className="account-list-sidebar" aria-label={tx('switch_account')} data-testid="account-list-sidebar">
      <div className="accounts" role="tablist" aria-orientation="vertical">
        {failed !== null ? (
          <button type="button" aria-label={tx('error')} onClick={() => log.error('Failed to load account IDs:', failed)}>
            ⚠️
          </button>
        ) : (
          accounts?.map(({ id }, index) => (
            <AccountItem
              key={id}
              accountId={id}
              info={accounts[index]}
              selected={id === selectedAccountId}
              muted={muted[id]?.muted ?? false}
              syncAllAccounts={syncAll}
              dropIndicator={drop && drop.index === index && dragged !== id ? drop.position : null}
              onClick={() => (id === selectedAccountId ? ActionEmitter.emitAction(KeybindAction.ChatList_ExitSearch) : onSelectAccount(id))}
              onSelect={() => (id === selectedAccountId ? Promise.resolve() : onSelectAccount(id))}
              onDelete={() => onOpenAccountDeletion(id)}
              onDragStart={() => setDragged(id)}
              onDragOver={(e, rect) => {
                e.preventDefault()
                setDrop({ index, position: dropPosition(e.clientY, rect) })
              }}
              onDrop={() => void onDrop()}
            />
          ))
        )}
      </div>
      <div className="accounts-footer">
        <button type="button" className="add-account-button" aria-label={tx('add_account')} title={tx('add_account')} onClick={onAddAccount}>
          +
        </button>
      </div>
    </nav>
  )
}

function AccountItem(p: {
  accountId: number
  info: Account
  selected: boolean
  muted: boolean
  syncAllAccounts: boolean
  dropIndicator: 'top' | 'bottom' | null
  onClick: () => void
  onSelect: () => Promise<void>
  onDelete: () => void
  onDragStart: () => void
  onDragOver: (e: React.DragEvent, rect: DOMRect) => void
  onDrop: () => void
}) {
  const tx = useTranslationFunction()
  const [account, setAccount] = useState<Account | 'error'>(p.info)
  // a list read again brings the newer record
  useEffect(() => setAccount(p.info), [p.info])
  const [unread, setUnread] = useState(0)
  const openMenu = useContextMenuOpener()

  useEffect(() => {
    const loadInfo = throttle(() => BackendRemote.rpc.getAccountInfo(p.accountId).then(setAccount, () => setAccount('error')), 200)
    const loadUnread = throttle(() => BackendRemote.rpc.getFreshMsgs(p.accountId).then(ids => setUnread(ids.length), () => {}), 200)
    loadUnread()
    const offs = [
      onAVEvent(p.accountId, 'AccountsItemChanged', loadInfo),
      ...(['IncomingMsg', 'ChatlistChanged', 'MsgsNoticed', 'ChatModified'] as const).map(k => onAVEvent(p.accountId, k, loadUnread)),
    ]
    return () => {
      offs.forEach(f => f())
      loadInfo.cancel()
      loadUnread.cancel()
    }
  }, [p.accountId])

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault()
    void openMenu(
      mouseEventToPosition(e),
      [
        { label: tx(p.muted ? 'menu_unmute' : 'menu_mute'), action: () => void AccountNotificationStoreInstance.setMuted(p.accountId, !p.muted) },
        {
          label: tx('mark_all_as_read'),
          action: async () => {
            const fresh = await BackendRemote.rpc.getFreshMsgs(p.accountId)
            const messages = await BackendRemote.rpc.getMessages(p.accountId, fresh)
            const chats = new Set<number>([6])
            for (const m of Object.values(messages)) if (m.kind === 'message') chats.add(m.chatId)
            for (const chatId of chats) {
              await BackendRemote.rpc.marknoticedChat(p.accountId, chatId)
              runtime.clearNotifications(p.accountId, chatId)
            }
          },
        },
        {
          label: tx('menu_all_media'),
          action: () =>
            // the gallery belongs to the account's own main screen: once the switch is done, that one takes the action
            void p.onSelect().then(
              () => setTimeout(() => ActionEmitter.emitAction(KeybindAction.GlobalGallery_Open), 50),
              error => log.error('the account could not be selected for its media', error),
            ),
          dataTestid: 'account-menu-all-media',
        },
        { type: 'separator' },
        { label: tx('delete_account'), action: p.onDelete, dataTestid: 'account-menu-delete' },
      ],
      { ariaLabel: tx('accounts_list_item_menu_label') },
    )
  }

  let avatar: React.ReactNode
  let name = ''
  // an icon, not an emoji: that would fetch the whole colour emoji font
  if (account === 'error') avatar = <div className="avatar-placeholder"><Icon icon="alert-circle" /></div>
  else if (account.kind === 'Configured') {
    name = account.displayName || account.addr || ''
    avatar = <Avatar avatarPath={account.profileImage} color={account.color} displayName={account.displayName ?? ''} address={account.addr ?? undefined} />
  } else avatar = <div className="avatar-placeholder">?</div>

  const syncOff = !p.syncAllAccounts && !p.selected
  return (
    <button
      type="button"
      role="tab"
      aria-selected={p.selected}
      className={'account-item' + (p.selected ? ' selected' : '') + (unread > 0 ? ' has-unread' : '') + (p.dropIndicator ? ' drop-' + p.dropIndicator : '')}
      onClick={p.onClick}
      onContextMenu={onContextMenu}
      draggable
      onDragStart={p.onDragStart}
      onDragOver={e => p.onDragOver(e, e.currentTarget.getBoundingClientRect())}
      onDrop={p.onDrop}
      data-testid={'account-item-' + p.accountId}
    >
      {/* the name comes from the content: a label on the button would hide the badge's
          count, which is visible text of the button too */}
      {avatar}
      {name && <span className="visually-hidden">{name}</span>}
      {syncOff ? (
        <span className="account-badge sync-off" role="img" aria-label={tx('background_sync_disabled_explaination')}>
          {/* the system fonts have no power sign: the icon shows it */}
          <Icon icon="power" size={12} coloring="navbar" />
          <span className="visually-hidden">⏻</span>
        </span>
      ) : (
        unread > 0 && (
          <>
            <span className={'account-badge' + (p.muted ? ' muted' : '')} aria-hidden="true">
              {unread}
            </span>
            <span className="visually-hidden">{tx('chat_n_new_messages', String(unread), { quantity: unread })}</span>
          </>
        )
      )}
      {p.muted && (
        <span className="account-muted" role="img" aria-label="Account notifications muted">
          <Icon icon="audio-muted" size={12} coloring="navbar" />
        </span>
      )}
    </button>
  )
}

