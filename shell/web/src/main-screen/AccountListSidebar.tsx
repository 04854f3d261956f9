import React, { lazy, Suspense, useContext, useEffect, useMemo, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import type { Account, AccountId } from '../backend/generated'
import { Avatar } from '../components/shared'
import Icon from '../components/Icon'
import { useContextMenuOpener } from '../components/ContextMenu'
import { mouseEventToPosition } from '../components/ContextMenu/placement'
import { useTranslationFunction } from '../i18n'
import { AccountNotificationStoreInstance, useAccountNotificationStore, useSettingsValue } from '../stores'
import { dropPosition, reorderAccounts, type DropIndicator } from '../hooks/accountOrder'
import { ActionEmitter, KeybindAction } from '../keybindings'
import { RovingTabindexProvider, useRovingTabindex } from '../components/RovingTabindex'
import { useDialog } from '../components/DialogStack'
import { EditPrivateTagDialog } from '../dialogs'
import { preloadLater } from '../components/lazyDialog'
import { useAlertDialog } from '../hooks/dialog'
import { ScreenContext } from '../contexts'
import { useAccountRecord, useAccounts, useFreshCount } from './data'

const loadHoverInfo = () => import('./AccountHoverInfo')
preloadLater(loadHoverInfo)
// fetched with the dialogs once the first screen is painted, not with that screen
const AccountHoverInfo = lazy(loadHoverInfo)

type Hovered = { id: number; button: HTMLElement; top: number; left: number }
const CARD_GAP = 30
const cardPlace = (id: number, button: HTMLElement): Hovered => {
  const rect = button.getBoundingClientRect()
  return { id, button, top: rect.top, left: rect.left + rect.width + CARD_GAP }
}

const log = getLogger('renderer/account-sidebar')

type Props = {
  /** none while no account is selected */
  selectedAccountId: AccountId | undefined
  onSelectAccount: (id: number) => Promise<void>
  onAddAccount: () => void
  onOpenAccountDeletion: (id: number) => void
}

/** One button per account, with unread badges; dragging reorders them. Its own state only: a chat switch leaves it alone. */
export default React.memo(AccountListSidebar)

function AccountListSidebar({ selectedAccountId, onSelectAccount, onAddAccount, onOpenAccountDeletion }: Props) {
  const tx = useTranslationFunction()
  // the records come with the list: each button shows its avatar from the first render on
  const { accounts, failed, reload: fetchAccounts } = useAccounts()
  const syncAll = useSettingsValue(s => s?.desktopSettings.syncAllAccounts ?? true)
  const [{ accounts: muted }] = useAccountNotificationStore()
  const [dragged, setDragged] = useState<number | null>(null)
  const [drop, setDrop] = useState<DropIndicator | null>(null)
  const [hovered, setHovered] = useState<Hovered | null>(null)
  const { screen } = useContext(ScreenContext)
  const alert = useAlertDialog()
  const list = useRef<HTMLDivElement>(null)

  const ids = useMemo(() => accounts?.map(a => a.id) ?? null, [accounts])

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
    <nav
      className="account-list-sidebar"
      aria-label={tx('switch_account')}
      data-testid="account-list-sidebar"
      // the card stays beside its button
      onScroll={() => setHovered(h => h && cardPlace(h.id, h.button))}
    >
      <div className="accounts" role="tablist" aria-orientation="vertical" ref={list}>
        {failed !== null ? (
          <button type="button" aria-label={tx('error')} onClick={() => void alert(tx('error_x', 'Failed to load account IDs:\n' + failed))}>
            ⚠️
          </button>
        ) : (
          <RovingTabindexProvider wrapperElementRef={list} className="account-item">
          {accounts?.map(({ id }, index) => (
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
              onHover={button => setHovered(button ? cardPlace(id, button) : h => (h?.id === id ? null : h))}
              onTagChanged={fetchAccounts}
            />
          ))}
          </RovingTabindexProvider>
        )}
      </div>
      <div className="accounts-footer">
        <button type="button" className="add-account-button" aria-label={tx('add_account')} title={tx('add_account')} onClick={onAddAccount}>
          +
        </button>
        {screen === 'main' && (
          <button type="button" className="sidebar-settings-button" aria-label={tx('menu_settings')} title={tx('menu_settings')} onClick={() => ActionEmitter.emitAction(KeybindAction.Settings_Open)}>
            <Icon icon="settings" size={24} coloring="navbar" />
          </button>
        )}
      </div>
      {hovered && <HoverCard place={hovered} account={accounts?.find(a => a.id === hovered.id)} selected={hovered.id === selectedAccountId} muted={muted[hovered.id]?.muted ?? false} syncAllAccounts={syncAll} />}
    </nav>
  )
}

function HoverCard(p: { place: Hovered; account: Account | undefined; selected: boolean; muted: boolean; syncAllAccounts: boolean }) {
  if (!p.account) return null
  return (
    <div className="account-hover-card" style={{ top: p.place.top, left: p.place.left }}>
      <Suspense fallback={null}>
        <AccountHoverInfo account={p.account} selected={p.selected} muted={p.muted} syncAllAccounts={p.syncAllAccounts} />
      </Suspense>
    </div>
  )
}

function AccountItem(p: {
  accountId: AccountId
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
  /** the button under the pointer, null once the pointer leaves it */
  onHover: (button: HTMLElement | null) => void
  onTagChanged: () => void
}) {
  const tx = useTranslationFunction()
  const ref = useRef<HTMLButtonElement>(null)
  const roving = useRovingTabindex(ref)
  const { openDialog } = useDialog()
  const account = useAccountRecord(p.accountId, p.info)
  const unread = useFreshCount(p.accountId)
  const openMenu = useContextMenuOpener()

  const sticky = unread > 0
  // only as far as needed, after the screen is painted: the sidebar may have no scrolling at all
  useEffect(() => {
    if (!p.selected) return
    const frame = requestAnimationFrame(() => ref.current?.scrollIntoView({ block: 'nearest', behavior: 'instant' }))
    return () => cancelAnimationFrame(frame)
  }, [p.selected, sticky])

  const editTag = async () => {
    const tag = await BackendRemote.rpc.getConfig(p.accountId, 'private_tag')
    openDialog(EditPrivateTagDialog, { accountId: p.accountId, currentTag: tag ?? '', onClose: p.onTagChanged })
  }

  // the gallery and the settings belong to the account's own main screen: once the switch is
  // done, that one takes the action
  const afterSelect = (action: KeybindAction, delay: number, what: string) => () =>
    void p.onSelect().then(
      () => setTimeout(() => ActionEmitter.emitAction(action), delay),
      error => log.error(`the account could not be selected for its ${what}`, error),
    )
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
          action: afterSelect(KeybindAction.GlobalGallery_Open, 50, 'media'),
          dataTestid: 'account-menu-all-media',
        },
        // no maps app in this shell: the item is left out rather than shown failing
        { type: 'separator' },
        {
          label: tx('menu_settings'),
          action: afterSelect(KeybindAction.Settings_Open, 100, 'settings'),
          dataTestid: 'account-menu-settings',
        },
        { label: tx('profile_tag'), action: () => void editTag().catch(error => log.error('the private tag could not be read', error)), dataTestid: 'account-menu-private-tag' },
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
      ref={ref}
      type="button"
      role="tab"
      aria-selected={p.selected}
      className={'account-item' + (p.selected ? ' selected' : '') + (sticky ? ' has-unread' : '') + (p.dropIndicator ? ' drop-' + p.dropIndicator : '')}
      tabIndex={roving.tabIndex}
      onKeyDown={roving.onKeydown}
      onFocus={roving.setAsActiveElement}
      onMouseEnter={e => p.onHover(e.currentTarget)}
      onMouseLeave={() => p.onHover(null)}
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

