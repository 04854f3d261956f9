import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { onReady } from '../onready'
import { AccountNotificationStore } from './accountNotifications'
import { SettingsStore } from './settings'
import { useStore, useStoreValue } from './store'
import { services } from '../services'

// the badge counter reads these stores, so it registers here rather than being imported
let afterSyncAllAccounts: (() => void) | undefined
export function onSyncAllAccountsApplied(listener: () => void): void {
  afterSyncAllAccounts = listener
}

export const SettingsStoreInstance = new SettingsStore({
  client: BackendRemote,
  runtime,
  selectedAccountId: () => services.selectedAccountId,
  afterSyncAllAccounts: () => afterSyncAllAccounts?.(),
})
export const AccountNotificationStoreInstance = new AccountNotificationStore(BackendRemote)

onReady(() => SettingsStoreInstance.subscribeToEvents())
onReady(() => void AccountNotificationStoreInstance.loadSettings())

export const useSettingsStore = () => useStore(SettingsStoreInstance)
export const useSettingsValue = <T,>(select: (state: SettingsStore['state']) => T) => useStoreValue(SettingsStoreInstance, select)
export const useAccountNotificationStore = () => useStore(AccountNotificationStoreInstance)
