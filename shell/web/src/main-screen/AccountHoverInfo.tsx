import React from 'react'
import { getLogger } from '../../shared/logger'
import type { Account, AccountId } from '../backend/generated'
import Icon from '../components/Icon'
import { useTranslationFunction } from '../i18n'
import { useConnectivity } from '../hooks/useConnectivity'

const log = getLogger('renderer/account-hover-info')
// a run of changes reads the value once
const CONNECTIVITY_GAP = 400

/** The dot's colour and the label of a connectivity value of the core. */
export function connectivityState(value: number): { color: string; label: string | null } {
  if (value >= 4000) return { color: 'connected', label: 'connectivity_connected' }
  if (value >= 3000) return { color: 'updating', label: 'connectivity_updating' }
  if (value >= 2000) return { color: 'connecting', label: 'connectivity_connecting' }
  if (value >= 1000) return { color: 'not-connected', label: 'connectivity_not_connected' }
  return { color: 'unknown', label: null }
}

/** The card beside an account button while the pointer is on it. */
export default function AccountHoverInfo({ account, selected, muted, syncAllAccounts }: { account: Account; selected: boolean; muted: boolean; syncAllAccounts: boolean }) {
  const tx = useTranslationFunction()
  if (account.kind !== 'Configured') {
    return (
      <div className="account-hover-info" data-testid="account-hover-info">
        <b>{tx('unconfigured_account')}</b>
        <div>{tx('unconfigured_account_hint')}</div>
      </div>
    )
  }
  return (
    <div className="account-hover-info" data-testid="account-hover-info">
      <b className="name">{account.displayName || account.addr}</b>
      {account.privateTag && (
        <div className="private-tag">
          <Icon icon="sell" size={14} />
          {account.privateTag}
        </div>
      )}
      {(selected || syncAllAccounts) && <Connectivity accountId={account.id} />}
      {muted && (
        <div>
          <Icon icon="audio-muted" size={14} />
          {tx('muted')}
        </div>
      )}
      {!syncAllAccounts && <div>⏻ {tx('background_sync_disabled_explaination')}</div>}
    </div>
  )
}

function Connectivity({ accountId }: { accountId: AccountId }) {
  const tx = useTranslationFunction()
  const value = useConnectivity(accountId, CONNECTIVITY_GAP)
  if (value === null) return null
  const state = connectivityState(value)
  if (state.label === null) log.error('Label for this Connectivity state number is unknown', value)
  return (
    <div className="connectivity" data-testid="account-hover-connectivity">
      <span className={'connectivity-dot ' + state.color} aria-hidden="true" />
      {state.label ? tx(state.label) : 'Error fetching Connection State'}
    </div>
  )
}
