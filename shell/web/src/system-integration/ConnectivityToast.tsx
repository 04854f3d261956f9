import React, { useCallback, useEffect, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import { useTranslationFunction } from '../i18n'
import { KeybindAction, useKeyBindingAction } from '../keybindings'
import { Connectivity, leadingDebounce, scheduleOnlineChecks, type NetworkState } from './connectivity'
import { useReportedConnectivity } from './data'
import type { AccountId } from '../backend/generated'

const log = getLogger('renderer/connectivity-toast')

// one nudge for the whole page: focus, online events and F5 meet here
const maybeNetwork = leadingDebounce(() => {
  void BackendRemote.rpc.maybeNetwork().catch(e => log.warn('maybe_network failed', e))
}, 140)

const RECONNECT_LOCK_MS = 15000

/** Tells the user when the selected account is not connected, connecting or updating. */
export default function ConnectivityToast({ accountId, onOpenDialog }: { accountId: AccountId; onOpenDialog?: () => void }) {
  const tx = useTranslationFunction()
  const [state, setState] = useState<NetworkState>({ level: Connectivity.CONNECTED, reason: '' })
  const stateRef = useRef(state)
  stateRef.current = state
  const [ready, setReady] = useState(true)

  useEffect(() => {
    const offline = () => {
      log.debug("Browser knows we're offline")
      setState({ level: Connectivity.NOT_CONNECTED, reason: "Browser knows we're offline" })
    }
    const online = () => {
      setState({ level: Connectivity.CONNECTED, reason: "Browser thinks we're online" })
      stateRef.current = { level: Connectivity.CONNECTED, reason: '' }
      maybeNetwork()
      scheduleOnlineChecks(() => stateRef.current.level, maybeNetwork)
    }
    if (!navigator.onLine) offline()
    window.addEventListener('offline', offline)
    window.addEventListener('online', online)
    window.addEventListener('focus', maybeNetwork)
    return () => {
      window.removeEventListener('offline', offline)
      window.removeEventListener('online', online)
      window.removeEventListener('focus', maybeNetwork)
    }
  }, [])

  // a state the core reports wins over the browser's until the browser's next event
  const reported = useReportedConnectivity(accountId)
  const [seen, setSeen] = useState(reported)
  if (reported !== seen) {
    setSeen(reported)
    if (reported?.state) setState(reported.state)
  }

  useKeyBindingAction(KeybindAction.Debug_MaybeNetwork, useCallback(() => maybeNetwork(), []))

  if (state.level === Connectivity.CONNECTED) return null
  return (
    <div className="ConnectivityToast" data-testid="connectivity-toast">
      <button type="button" className="toast-body" aria-label={tx('connectivity')} onClick={onOpenDialog}>
        {state.level === Connectivity.NOT_CONNECTED && <span title={state.reason}>{tx('connectivity_not_connected')}</span>}
        {state.level === Connectivity.CONNECTING && <span>{tx('connectivity_connecting')}</span>}
        {state.level === Connectivity.WORKING && <span>{tx('connectivity_updating')}</span>}
      </button>
      {state.level === Connectivity.NOT_CONNECTED && (
        <button
          type="button"
          className="try-connect"
          disabled={!ready}
          onClick={() => {
            setReady(false)
            setTimeout(() => setReady(true), RECONNECT_LOCK_MS)
            setTimeout(maybeNetwork, 100)
          }}
        >
          {tx('try_connect_now')}
        </button>
      )}
    </div>
  )
}
