import type { DesktopSettingsType, RC_Config, Runtime } from '../../runtime/types'
import type { BaseAvelin } from '../backend/client'
import type { Contact, AccountId } from '../backend/generated'
import { Store } from './store'

export const SETTINGS_KEYS = [
  'mvbox_move',
  'configured_addr',
  'displayname',
  'selfstatus',
  'mdns_enabled',
  'show_emails',
  'bcc_self',
  'delete_device_after',
  'delete_server_after',
  'download_limit',
  'only_fetch_mvbox',
  'media_quality',
  'is_brisko',
  'webxdc_realtime_enabled',
] as const
export type SettingsKey = (typeof SETTINGS_KEYS)[number]

export type SettingsStoreState = {
  accountId: AccountId
  selfContact: Contact
  settings: Record<SettingsKey, string>
  desktopSettings: DesktopSettingsType
  rc: RC_Config
} | null

type Deps = {
  client: BaseAvelin
  runtime: Pick<Runtime, 'getDesktopSettings' | 'setDesktopSetting' | 'getRC_Config'>
  selectedAccountId: () => number | undefined
  afterSyncAllAccounts?: () => void
}

const NOT_LOADED = 'trying to update local version of desktop settings object, but it was not loaded yet'

/** The selected account's settings: 14 core keys, the own contact and the desktop settings. */
export class SettingsStore extends Store<SettingsStoreState> {
  // changes announced while a load is on its way, whose answers may predate them
  private loading: { accountId: AccountId; selfContact: boolean; keys: Set<string> } | null = null

  constructor(private readonly deps: Deps) {
    super(null, 'SettingsStore')
  }

  private setLocal(fn: (s: NonNullable<SettingsStoreState>) => NonNullable<SettingsStoreState>, what: string) {
    this.setState(state => {
      if (state === null) {
        this.log.warn(NOT_LOADED)
        return undefined
      }
      return fn(state)
    }, what)
  }

  async load(): Promise<void> {
    const accountId = this.deps.selectedAccountId()
    if (accountId === undefined) throw new Error('can not load settings when no account is selected')
    const { rpc } = this.deps.client
    const loading = (this.loading = { accountId, selfContact: false, keys: new Set<string>() })
    try {
      const [settings, selfContact, desktopSettings] = await Promise.all([
        rpc.batchGetConfig(accountId, [...SETTINGS_KEYS]),
        rpc.getContact(accountId, 1),
        this.deps.runtime.getDesktopSettings(),
      ])
      const rc = this.deps.runtime.getRC_Config()
      this.setState(
        () => ({ accountId, selfContact, settings: settings as Record<SettingsKey, string>, desktopSettings, rc }),
        'load settings',
      )
    } finally {
      if (this.loading === loading) this.loading = null
    }
    if (loading.selfContact) void this.reloadSelfContact()
    for (const key of loading.keys) void this.loadCoreKey(accountId, key)
  }

  private changedDuringLoad(accountId: AccountId, what: { selfContact?: boolean; key?: string }): void {
    const loading = this.loading
    if (!loading || loading.accountId !== accountId) return
    if (what.selfContact) loading.selfContact = true
    if (what.key !== undefined) loading.keys.add(what.key)
  }

  clear(): void {
    this.setState(() => null, 'clear')
    this.log.info('cleared settings store')
  }

  async loadCoreKey(accountId: AccountId, key: string): Promise<void> {
    const before = this.state
    if (!before || before.accountId !== accountId || !(SETTINGS_KEYS as readonly string[]).includes(key)) return
    const value = await this.deps.client.rpc.getConfig(accountId, key)
    const now = this.state
    // the account may have been switched while waiting: drop the late answer
    if (!now || now.accountId !== accountId) return
    this.setState(s => s && { ...s, settings: { ...s.settings, [key]: value ?? '' } }, 'loadCoreKey')
  }

  async reloadSelfContact(): Promise<void> {
    const s = this.state
    if (!s) return
    const selfContact = await this.deps.client.rpc.getContact(s.accountId, 1)
    this.setState(cur => (cur && cur.accountId === s.accountId ? { ...cur, selfContact } : undefined), 'setSelfContact')
  }

  /** Resolves true once the setting is stored and taken, false when that failed (logged). */
  async setDesktopSetting<K extends keyof DesktopSettingsType>(key: K, value: DesktopSettingsType[K]): Promise<boolean> {
    try {
      await this.deps.runtime.setDesktopSetting(key, value as string | number | boolean | undefined)
      if (key === 'syncAllAccounts') {
        const { rpc } = this.deps.client
        if (value) await rpc.startIoForAllAccounts()
        else await rpc.stopIoForAllAccounts()
        const selected = this.deps.selectedAccountId()
        if (selected !== undefined) await rpc.startIo(selected)
        this.deps.afterSyncAllAccounts?.()
      }
      this.setLocal(s => ({ ...s, desktopSettings: { ...s.desktopSettings, [key]: value } }), 'setDesktopSetting')
      return true
    } catch (error) {
      this.log.error('failed to apply desktop setting:', error)
      return false
    }
  }

  async setCoreSetting(key: SettingsKey, value: string | number | boolean): Promise<void> {
    const s = this.state
    if (!s) throw new Error('no account selected')
    try {
      await this.deps.client.rpc.setConfig(s.accountId, key, String(value))
      this.setLocal(cur => ({ ...cur, settings: { ...cur.settings, [key]: String(value) } }), 'setCoreSetting')
    } catch (error) {
      this.log.warn('setConfig failed:', error)
    }
  }

  /** Core events that keep the copy current; registered once the page is ready. */
  subscribeToEvents(): void {
    const { client } = this.deps
    // the own contact's colour comes from the own key, which the core makes after the first
    // login and announces only as a change of the account's item
    for (const kind of ['SelfavatarChanged', 'AccountsItemChanged'] as const) {
      client.on(kind, accountId => {
        if (accountId !== this.deps.selectedAccountId()) return
        this.changedDuringLoad(accountId, { selfContact: true })
        void this.reloadSelfContact()
      })
    }
    client.on('ConfigSynced', (accountId, event) => {
      const key = (event as { key: string }).key
      this.changedDuringLoad(accountId, { selfContact: key === 'selfavatar', key })
      if (key === 'selfavatar') void this.reloadSelfContact()
      void this.loadCoreKey(accountId, key)
    })
  }
}
