import React from 'react'
import { beforeEach, describe, expect, test, vi } from 'vitest'
import { fireEvent, render, waitFor } from '@testing-library/react'
import { DEFAULT_DESKTOP_SETTINGS } from '../runtime/host-common'
import { services } from '../src/services'
import { AccountId } from '../src/backend/generated'

// every write of the pages, as the store hands it on: core keys and desktop settings
const writes: [string, string, unknown][] = []
const config: Record<string, string> = {}
const runtimeInfo = { isContentProtectionSupported: true, databasesUnencrypted: false }

vi.mock('../runtime/runtime', () => ({
  runtime: {
    getDesktopSettings: async () => ({ ...DEFAULT_DESKTOP_SETTINGS }),
    setDesktopSetting: async (key: string, value: unknown) => void writes.push(['desktop', key, value]),
    getRC_Config: () => ({ devmode: false, minimized: false }),
    getRuntimeInfo: () => runtimeInfo,
    getAutostartState: async () => ({ isSupported: true, isRegistered: true }),
    getAvailableThemes: async () => [],
    getActiveTheme: async () => null,
  },
}))
vi.mock('../src/backend-com', () => ({
  BackendRemote: {
    rpc: {
      batchGetConfig: async (_a: number, keys: string[]) => Object.fromEntries(keys.map(k => [k, config[k] ?? null])),
      getContact: async () => ({ id: 1, address: 'a@example.org', displayName: 'A', color: '#000', profileImage: null }),
      getAllAccountIds: async () => [1],
      setConfig: async (_a: number, key: string, value: string) => void writes.push(['core', key, value]),
      startIoForAllAccounts: async () => null,
      stopIoForAllAccounts: async () => null,
      startIo: async () => null,
    },
    on: () => {},
  },
  onAVEvent: () => () => {},
}))

const { DialogContextProvider } = await import('../src/components/DialogStack')
const { SettingsStoreInstance, AccountNotificationStoreInstance } = await import('../src/stores')
const pages = {
  chats: (await import('../src/settings/ChatsAndMedia')).default,
  notifications: (await import('../src/settings/Notifications')).default,
  appearance: (await import('../src/settings/Appearance')).default,
  advanced: (await import('../src/settings/Advanced')).default,
}

beforeEach(async () => {
  writes.length = 0
  Object.assign(config, {
    mdns_enabled: '1',
    bcc_self: '0',
    webxdc_realtime_enabled: '1',
    mvbox_move: '1',
    only_fetch_mvbox: '0',
    show_emails: '2',
    is_brisko: '0',
    is_muted: '0',
  })
  services.selectedAccountId = AccountId(1)
  await SettingsStoreInstance.load()
  await AccountNotificationStoreInstance.loadSettings()
})

describe('each switch of the settings pages writes its own key through the store', () => {
  test.each([
    ['chats', 'mdns_enabled', ['core', 'mdns_enabled', '0']],
    ['chats', 'enterKeySends', ['desktop', 'enterKeySends', true]],
    ['notifications', 'notifications', ['desktop', 'notifications', false]],
    ['notifications', 'showNotificationContent', ['desktop', 'showNotificationContent', false]],
    ['notifications', 'muted', ['core', 'is_muted', '1']],
    ['notifications', 'isMentionsEnabled', ['desktop', 'isMentionsEnabled', true]],
    ['appearance', 'minimizeToTray', ['desktop', 'minimizeToTray', false]],
    ['appearance', 'useSystemUIFont', ['desktop', 'useSystemUIFont', true]],
    ['advanced', 'bcc_self', ['core', 'bcc_self', '1']],
    ['advanced', 'enableBroadcastLists', ['desktop', 'enableBroadcastLists', true]],
    ['advanced', 'enableOnDemandLocationStreaming', ['desktop', 'enableOnDemandLocationStreaming', true]],
    ['advanced', 'contentProtectionEnabled', ['desktop', 'contentProtectionEnabled', true]],
    ['advanced', 'syncAllAccounts', ['desktop', 'syncAllAccounts', false]],
    ['advanced', 'enableWebxdcDevTools', ['desktop', 'enableWebxdcDevTools', true]],
    ['advanced', 'webxdc_realtime_enabled', ['core', 'webxdc_realtime_enabled', '0']],
    ['advanced', 'autostart', ['desktop', 'autostart', false]],
    ['advanced', 'mvbox_move', ['core', 'mvbox_move', '0']],
    ['advanced', 'only_fetch_mvbox', ['core', 'only_fetch_mvbox', '1']],
  ] as const)('%s: %s', async (page, item, write) => {
    const Page = pages[page]
    const view = render(
      <DialogContextProvider>
        <Page onCloseSettings={() => {}} />
      </DialogContextProvider>,
    )
    const input = (await view.findByTestId('setting-' + item)).querySelector('input')!
    await waitFor(() => expect(input.disabled).toBe(false))
    fireEvent.click(input)
    await waitFor(() => expect(writes).toEqual([write]))
    view.unmount()
  })
})

test('the advanced page says so when the accounts are stored unencrypted, and only then', async () => {
  for (const unencrypted of [false, true]) {
    runtimeInfo.databasesUnencrypted = unencrypted
    const view = render(
      <DialogContextProvider>
        <pages.advanced onCloseSettings={() => {}} />
      </DialogContextProvider>,
    )
    await view.findByTestId('open-log')
    const note = view.queryByTestId('databases-unencrypted')
    if (unencrypted) expect(note?.textContent).toMatch(/No Secret Service answers.*stored unencrypted/)
    else expect(note).toBeNull()
    view.unmount()
  }
  runtimeInfo.databasesUnencrypted = false
})
