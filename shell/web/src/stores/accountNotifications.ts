import type { BaseAvelin } from '../backend/client'
import { Store } from './store'
import type { AccountId } from '../backend/generated'

type State = { accounts: Record<number, { muted: boolean }> }

const OLD_KEY = 'ui.desktop.muted'

/** Which accounts are muted ("is_muted" = "1"); migrates the older interface key. */
export class AccountNotificationStore extends Store<State> {
  constructor(private readonly client: BaseAvelin) {
    super({ accounts: {} }, 'AccountNotificationStore')
  }

  async loadSettings(): Promise<void> {
    const { rpc } = this.client
    const ids = await rpc.getAllAccountIds()
    const entries = await Promise.all(
      ids.map(async id => {
        const config = await rpc.batchGetConfig(id, [OLD_KEY, 'is_muted'])
        let value = config['is_muted']
        const old = config[OLD_KEY]
        if (old !== null && old !== undefined) {
          await rpc.batchSetConfig(id, { [OLD_KEY]: null, is_muted: old })
          value = old
        }
        return [id, { muted: value === '1' }] as const
      }),
    )
    this.setState(() => ({ accounts: Object.fromEntries(entries) }), 'loadSettings')
  }

  async setMuted(accountId: AccountId, muted: boolean): Promise<void> {
    await this.client.rpc.setConfig(accountId, 'is_muted', muted ? '1' : '0')
    void this.loadSettings()
  }

  isAccountMuted(accountId: AccountId): boolean {
    return this.state.accounts[accountId]?.muted ?? false
  }
}
