// The settings dialog: a main page and four sub-pages, each item reading and writing through
// the settings store.
import React, { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import Dialog, { DialogBody, DialogContent, DialogHeader, type DialogProps } from '../components/Dialog'
import { useDialog } from '../components/DialogStack'
import { ConnectivityDialog, EditProfileDialog } from '../dialogs'
import SendBackupDialog from '../dialogs/backup/SendBackupDialog'
import { Avatar } from '../components/shared'
import About from '../dialogs/About'
import { useTranslationFunction } from '../i18n'
import { useSettingsStore } from '../stores'
import Advanced from './Advanced'
import Appearance from './Appearance'
import ChatsAndMedia from './ChatsAndMedia'
import Notifications from './Notifications'
import { SettingsEndSeparator, SettingsIconButton, SettingsSeparator } from './controls'
import { connectivityLabel } from './options'
import { useConnectivity } from '../hooks/useConnectivity'
import type { AccountId } from '../backend/generated'
import { services } from '../services'

const log = getLogger('renderer/settings')
const DONATION_PAGE = 'https://avelin.org/donate'

type Page = 'main' | 'chats_and_media' | 'notifications' | 'appearance' | 'advanced'
const TITLES = {
  chats_and_media: 'pref_chats_and_media',
  notifications: 'pref_notifications',
  appearance: 'pref_appearance',
  advanced: 'menu_advanced',
} as const
// the main page's row that opens each sub-page
const OPENERS = {
  chats_and_media: 'open-chats-and-media',
  notifications: 'open-notifications',
  appearance: 'open-appearance',
  advanced: 'open-advanced',
} as const

function useConnectivityWord(accountId: AccountId | undefined): string {
  const tx = useTranslationFunction()
  const value = useConnectivity(accountId)
  return value === null ? '' : connectivityLabel(value, tx)
}

function Profile() {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const [state] = useSettingsStore()
  if (!state) return null
  const name = state.settings.displayname
  const status = state.settings.selfstatus
  const self = state.selfContact
  return (
    <button type="button" className="settings-profile" title={tx('pref_edit_profile')} onClick={() => openDialog(EditProfileDialog, {})} data-testid="settings-profile">
      <Avatar className="large" avatarPath={self.profileImage} color={self.color} displayName={name || ''} address={self.address} />
      <span className="settings-profile-text">
        <span className="settings-profile-name">{name || tx('pref_profile_info_headline')}</span>
        <span className="settings-profile-status">{status ? status.replace(/\r?\n/, ' ') : tx('pref_default_status_label')}</span>
      </span>
    </button>
  )
}

function MainPage({ go, onClose }: { go: (page: Page) => void; onClose: () => void }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const [state] = useSettingsStore()
  const connectivity = useConnectivityWord(state?.accountId)
  return (
    <>
      <Profile />
      <SettingsSeparator />
      <SettingsIconButton icon="forum" onClick={() => go('chats_and_media')} dataTestid="open-chats-and-media">
        {tx('pref_chats_and_media')}
      </SettingsIconButton>
      <SettingsIconButton icon="bell" onClick={() => go('notifications')} dataTestid="open-notifications">
        {tx('pref_notifications')}
      </SettingsIconButton>
      <SettingsIconButton icon="brightness-6" onClick={() => go('appearance')} dataTestid="open-appearance">
        {tx('pref_appearance')}
      </SettingsIconButton>
      <SettingsIconButton
        icon="devices"
        onClick={() => {
          openDialog(SendBackupDialog, {})
          onClose()
        }}
        dataTestid="open-second-device"
      >
        {tx('multidevice_title')}
      </SettingsIconButton>
      <SettingsIconButton icon="swap_vert" onClick={() => openDialog(ConnectivityDialog, {})} dataTestid="open-connectivity">
        {tx('connectivity') + (connectivity ? ` (${connectivity})` : '')}
      </SettingsIconButton>
      <SettingsIconButton icon="code-tags" onClick={() => go('advanced')} dataTestid="open-advanced">
        {tx('menu_advanced')}
      </SettingsIconButton>
      <SettingsSeparator />
      <SettingsIconButton icon="favorite" isLink onClick={() => runtime.openLink(DONATION_PAGE)} dataTestid="open-donate">
        {tx('donate')}
      </SettingsIconButton>
      <SettingsIconButton icon="question_mark" onClick={() => runtime.openHelpWindow()} dataTestid="open-help">
        {tx('menu_help')}
      </SettingsIconButton>
      <SettingsIconButton icon="info" onClick={() => openDialog(About, {})} dataTestid="open-about">
        {tx('global_menu_help_about_desktop')}
      </SettingsIconButton>
      <SettingsEndSeparator />
    </>
  )
}

let instances = 0

export default function Settings({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const [page, setPage] = useState<Page>('main')
  const [refused] = useState(() => instances > 0)
  const pageElement = useRef<HTMLDivElement>(null)
  const shownPage = useRef<Page>(page)

  // The pages share one scrolling body: a sub-page opens at its top, and the main page comes
  // back where it was left, not at the sub-page's place.
  const mainScroll = useRef(0)
  const scroller = () => pageElement.current?.closest<HTMLElement>('.av-dialog-body') ?? null
  const go = (next: Page) => {
    if (shownPage.current === 'main') mainScroll.current = scroller()?.scrollTop ?? 0
    setPage(next)
  }
  useLayoutEffect(() => {
    // the sub-page's elements are gone with it: the focus would fall to the document, so it
    // goes back to the row that opened the sub-page
    const left = shownPage.current
    shownPage.current = page
    if (left === page) return
    const body = scroller()
    if (body) body.scrollTop = page === 'main' ? mainScroll.current : 0
    if (page === 'main' && left !== 'main') pageElement.current?.querySelector<HTMLElement>(`[data-testid="${OPENERS[left]}"]`)?.focus()
  }, [page])

  useEffect(() => {
    if (refused) {
      log.error('Settings window was already open - this should not happen, please file a bug')
      onClose()
      return
    }
    instances++
    services.settingsOpened = true
    return () => {
      instances--
      services.settingsOpened = false
    }
  }, [])

  if (refused) return null
  const close = () => onClose()
  return (
    // on a sub-page Escape leads back to the main page
    <Dialog onClose={close} width={400} onEscape={page === 'main' ? undefined : () => setPage('main')} className="settings-dialog" dataTestid="settings-dialog">
      {page === 'main' ? (
        <DialogHeader title={tx('menu_settings')} onClose={close} />
      ) : (
        <DialogHeader title={tx(TITLES[page])} onClickBack={() => setPage('main')} onClose={close} />
      )}
      <DialogBody>
        <DialogContent>
          <div className="settings-page" data-testid={'settings-page-' + page} ref={pageElement}>
            {page === 'main' && <MainPage go={go} onClose={close} />}
            {page === 'chats_and_media' && <ChatsAndMedia />}
            {page === 'notifications' && <Notifications />}
            {page === 'appearance' && <Appearance />}
            {page === 'advanced' && <Advanced onCloseSettings={close} />}
          </div>
        </DialogContent>
      </DialogBody>
    </Dialog>
  )
}
