import { lazy, Suspense, useCallback, useContext, useEffect, useRef, useState } from 'react'
import { runtime } from '../runtime/runtime'
import { getLogger } from '../shared/logger'
import { backend } from './backend'
import { BackendRemote } from './backend-com'
import type { AccountId } from './backend/generated'
import { useDialog } from './components/DialogStack'
import { AboutDialog, KeybindingCheatSheet, SettingsDialog } from './dialogs'
import AlertDialog from './dialogs/AlertDialog'
import { useTranslationFunction } from './i18n'
import { lazyDialog } from './components/lazyDialog'
import { ScreenContext } from './contexts'
import type { ProcessQr } from './QrLinks'
import { ActionEmitter, KeybindAction, useKeyBindingAction } from './keybindings'
import { SettingsStoreInstance } from './stores'
import { requestJump, useServices } from './services'
import { afterPaint } from '../shared/util'

const log = getLogger('renderer/RuntimeAdapter')
const WebxdcSaveToChatDialog = lazyDialog(() => import('./dialogs/WebxdcSaveToChatDialog').then(m => m.default))
const QrLinks = lazy(() => import('./QrLinks'))

/** Connects the host's callbacks to the interface for the selected account. */
export default function RuntimeAdapter({ accountId }: { accountId?: AccountId }) {
  const { openDialog, closeDialog, closeAllDialogs } = useDialog()
  // the link handling comes once the first screen is painted, or with the first link
  const [linksWanted, wantLinks] = useState(false)
  const processQr = useRef<ProcessQr | null>(null)
  const waiting = useRef<[AccountId, string][]>([])
  const takeProcessQr = useCallback((process: ProcessQr) => {
    processQr.current = process
    for (const [account, url] of waiting.current.splice(0)) void process(account, url)
  }, [])
  useEffect(() => afterPaint(() => wantLinks(true)), [])
  const sendToChatDialog = useRef<string | null>(null)
  const { screen } = useContext(ScreenContext)
  const tx = useTranslationFunction()
  const svc = useServices()

  // the menu and Ctrl+, meet here: settings open on the main screen only, and only once
  useKeyBindingAction(
    KeybindAction.Settings_Open,
    useCallback(() => {
      if (screen === 'main' && !svc.settingsOpened) openDialog(SettingsDialog, {})
    }, [screen, openDialog, svc]),
  )
  // each of these dialogs publishes that it is open, so a second request does not stack another
  useKeyBindingAction(
    KeybindAction.AboutDialog_Open,
    useCallback(() => {
      if (!svc.aboutDialogOpened) openDialog(AboutDialog, {})
    }, [openDialog, svc]),
  )
  useKeyBindingAction(
    KeybindAction.KeybindingCheatSheet_Open,
    useCallback(() => {
      if (!svc.keybindingsDialogOpened) openDialog(KeybindingCheatSheet, {})
    }, [openDialog, svc]),
  )

  useEffect(() => {
    // The selected account is read when the host calls, not when the effect last ran: the
    // host hands over a link as soon as the start-up has selected the account, which can be
    // before this component has rendered with it.
    runtime.onOpenQrUrl = (url: string) => {
      const selected = svc.selectedAccountId
      if (selected === undefined) throw new Error('accountId is not set')
      if (processQr.current) void processQr.current(selected, url)
      else {
        waiting.current.push([selected, url])
        wantLinks(true)
      }
    }
    runtime.setNotificationCallback(async ({ accountId: target, chatId, msgId }) => {
      if (target !== svc.selectedAccountId) {
        closeAllDialogs()
        await backend.saveLastChatId(target, chatId)
        await svc.selectAccount?.(target)
      } else if (chatId !== 0) {
        svc.openChat?.(target, chatId)
        runtime.clearNotifications(target, chatId)
      }
      if (msgId !== 0) {
        requestJump({ accountId: target, chatId, jumpToMessageArgs: { msgId, highlight: false, focus: false, scrollIntoViewArg: 'center' } })
      }
    })
    runtime.onShowDialog = kind => {
      if (kind === 'about') ActionEmitter.emitAction(KeybindAction.AboutDialog_Open)
      else if (kind === 'keybindings') ActionEmitter.emitAction(KeybindAction.KeybindingCheatSheet_Open)
      else ActionEmitter.emitAction(KeybindAction.Settings_Open)
    }
    runtime.onWebxdcSendToChat = async (file, text, account) => {
      if (sendToChatDialog.current) closeDialog(sendToChatDialog.current)
      sendToChatDialog.current = null
      const selected = svc.selectedAccountId
      if (account !== undefined && account !== selected) await svc.selectAccount?.(account)
      // with no profile set up there is no chat to offer: the picker would be an empty list
      // over the welcome screen
      const from = account ?? selected
      const kind = from === undefined ? null : (await BackendRemote.rpc.getAccountInfo(from)).kind
      if (kind !== 'Configured') {
        const message = kind === null ? tx('no_account_selected') : tx('unconfigured_account') + '\n' + tx('unconfigured_account_hint')
        sendToChatDialog.current = openDialog(AlertDialog, { message, dataTestid: 'send-to-chat-no-account' })
        return
      }
      sendToChatDialog.current = openDialog(WebxdcSaveToChatDialog, { messageText: text, file })
    }
    runtime.onToggleNotifications = () => {
      const state = SettingsStoreInstance.getState()
      if (state) void SettingsStoreInstance.setDesktopSetting('notifications', !state.desktopSettings.notifications)
      else log.warn('settings are not loaded, notifications not toggled')
    }
  }, [accountId, openDialog, closeDialog, closeAllDialogs, tx, svc])
  return linksWanted ? (
    <Suspense fallback={null}>
      <QrLinks take={takeProcessQr} />
    </Suspense>
  ) : null
}
