// The account's proxies: the list with the active one, the switch, the form to add one by
// its URL or a scanned code. Every change is stored at once and the connections rebuilt.
import React, { useEffect, useRef, useState } from 'react'
import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { BackendRemote } from '../../backend-com'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'
import { OrvaneTextarea } from '../../components/FormControls'
import Icon from '../../components/Icon'
import { Switch } from '../../components/shared'
import { useAlertDialog } from '../../hooks/dialog'
import { useReadOnConnectivityChange } from '../../hooks/useReadOnConnectivityChange'
import { useTranslationFunction } from '../../i18n'
import { errorText } from '../contactList'
import { useQrScanner } from '../transports/scan'
import {
  addProxy,
  chooseProxy,
  deleteProxy,
  isInvalid,
  looksLikeProxyUrl,
  proxyLabel,
  proxyUrlProblem,
  storedProxyText,
  switchProxy,
  type ProxyState,
} from './proxyState'
import type { AccountId } from '../../backend/generated'
import { useStoredProxySettings } from './data'

const log = getLogger('renderer/dialogs/proxy')

type Tx = ReturnType<typeof useTranslationFunction>

function connectivityText(value: number, tx: Tx): string {
  if (value >= 4000) return tx('connectivity_connected')
  if (value >= 3000) return tx('connectivity_updating')
  if (value >= 2000) return tx('connectivity_connecting')
  return tx('connectivity_not_connected')
}

export function ProxyItemRow({
  url,
  index,
  active,
  configured,
  connectivity,
  onChoose,
  onCopy,
  onDelete,
}: {
  url: string
  index: number
  active: boolean
  configured: boolean
  connectivity: number | null
  onChoose: () => void
  onCopy: () => void
  onDelete: () => void
}) {
  const tx = useTranslationFunction()
  const { protocol, label } = proxyLabel(url)
  const id = `proxy-${index}`
  return (
    <li className={'proxy-row' + (active ? ' active' : '')} data-testid="proxy-row">
      <input type="radio" id={id} name="active-proxy" checked={active} onChange={onChoose} />
      <label htmlFor={id} className="proxy-row-text">
        <span className="proxy-row-label">{label}</span>
        <span className="proxy-row-protocol">
          {protocol}
          {active && configured && connectivity !== null && <span className="proxy-row-connectivity"> · {connectivityText(connectivity, tx)}</span>}
        </span>
      </label>
      <button type="button" className="av-icon-button" aria-label={`${tx('menu_copy_to_clipboard')} ${label}`} title={tx('menu_copy_to_clipboard')} onClick={onCopy}>
        <Icon icon="copy" size={18} />
      </button>
      <button type="button" className="av-icon-button" aria-label={`${tx('delete')} ${label}`} title={tx('delete')} onClick={onDelete}>
        <Icon icon="trash" size={18} coloring="remove" />
      </button>
    </li>
  )
}

export default function ProxyConfiguration({
  accountId,
  configured,
  newProxyUrl,
  onClose,
}: { accountId: AccountId; configured: boolean; newProxyUrl?: string } & DialogProps) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const scan = useQrScanner()
  const [state, setState] = useState<ProxyState | null>(null)
  const [showForm, setShowForm] = useState(false)
  const [text, setText] = useState('')
  // only a configured account has connections to show
  const connectivity = useReadOnConnectivityChange(
    configured ? accountId : undefined,
    id => BackendRemote.rpc.getConnectivity(id),
    300,
    error => log.warn('get_connectivity failed', error),
  )
  // saves run one after the other: the last change is the one that stays
  const saving = useRef<Promise<void>>(Promise.resolve())
  const stateRef = useRef(state)
  stateRef.current = state

  const invalidAlert = (problem?: string) => alert(tx('proxy_invalid') + (problem ? '\n' + problem : ''))

  const save = (next: ProxyState) => {
    const stored = storedProxyText(next)
    if (next.enabled && stored.trim() === '') {
      void invalidAlert()
      return
    }
    saving.current = saving.current.then(async () => {
      try {
        await BackendRemote.rpc.batchSetConfig(accountId, { proxy_url: stored, proxy_enabled: next.enabled ? '1' : '0' })
        // the connections are rebuilt with the new settings
        await BackendRemote.rpc.stopIo(accountId)
        await BackendRemote.rpc.startIo(accountId)
      } catch (error) {
        log.error('failed to update proxy settings', error)
        await alert(errorText(error))
      }
    })
  }

  const change = (next: ProxyState) => {
    setState(next)
    save(next)
  }

  const checkQr = (url: string) => BackendRemote.rpc.checkQr(accountId, url)

  const stored = useStoredProxySettings(accountId)
  useEffect(() => {
    if (!stored) return
    if ('failed' in stored) {
      log.error('failed to load proxy settings', stored.failed)
      // nothing is shown that a change could store over the values that failed to load
      onClose()
      void alert(errorText(stored.failed))
      return
    }
    let open = true
    void (async () => {
      let loaded = stored.loaded
      if (newProxyUrl !== undefined) {
        const problem = await proxyUrlProblem(newProxyUrl, loaded.proxies, checkQr)
        if (!open) return
        if (problem === undefined) {
          loaded = addProxy(loaded, newProxyUrl)
          save(loaded)
        } else void invalidAlert(problem)
      }
      if (!open) return
      setState(loaded)
      setShowForm(loaded.proxies.length === 0)
    })()
    return () => {
      open = false
    }
  }, [stored])

  const add = async (url: string) => {
    const current = stateRef.current
    if (!current) return
    const problem = await proxyUrlProblem(url, current.proxies, checkQr)
    if (problem !== undefined) {
      await invalidAlert(problem)
      return
    }
    change(addProxy(stateRef.current ?? current, url))
    setShowForm(false)
    setText('')
  }

  const remove = (url: string) => {
    if (!state) return
    const next = deleteProxy(state, url)
    if (next.proxies.length === 0) setShowForm(true)
    change(next)
  }

  const copy = async (url: string) => {
    await runtime.writeClipboardText(url)
    // the alert names the proxy as its row does: a login or secret stays off the screen
    await alert(proxyLabel(url).label + '\n' + tx('copied_to_clipboard'))
  }

  const invalid = state !== null && isInvalid(state)
  const close = () => {
    if (invalid) void invalidAlert()
    else onClose()
  }

  return (
    <Dialog onClose={close} width={500} canEscapeKeyClose={!invalid} canOutsideClickClose={false} dataTestid="proxy-dialog">
      <DialogHeader title={tx('proxy_settings')} onClose={close} />
      <DialogBody>
        <DialogContent paddingBottom>
          {state && state.proxies.length > 0 && (
            <div className="settings-switch proxy-switch" data-testid="proxy-switch">
              <label htmlFor="proxy-enabled">
                <span className="settings-switch-label">{tx('proxy_use_proxy')}</span>
              </label>
              <Switch id="proxy-enabled" checked={state.enabled} onChange={on => change(switchProxy(state, on))} />
            </div>
          )}
          <h2 className="proxy-heading">{tx('proxy_list_header')}</h2>
          <p className="dialog-hint">{tx('proxy_add_explain')}</p>
          {state && state.proxies.length > 0 && (
            <ul className="proxy-list">
              {state.proxies.map((url, index) => (
                <ProxyItemRow
                  // a list stored by another device may hold a URL twice
                  key={`${index}:${url}`}
                  url={url}
                  index={index}
                  active={url === state.activeProxy}
                  configured={configured}
                  connectivity={connectivity}
                  onChoose={() => change(chooseProxy(state, url))}
                  onCopy={() => void copy(url)}
                  onDelete={() => remove(url)}
                />
              ))}
            </ul>
          )}
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        {showForm ? (
          <div className="proxy-form" data-testid="proxy-form">
            <OrvaneTextarea id="proxy-url" label={tx('proxy_add_url_hint')} value={text} onChange={e => setText(e.target.value)} />
            <FooterActions>
              <FooterActionButton onClick={() => scan(scanned => void add(scanned))} dataTestid="proxy-scan">
                {tx('qrscan_title')}
              </FooterActionButton>
              <FooterActionButton styling="primary" disabled={!looksLikeProxyUrl(text)} onClick={() => void add(text)} dataTestid="proxy-add">
                {tx('proxy_add')}
              </FooterActionButton>
            </FooterActions>
          </div>
        ) : (
          <FooterActions>
            <button type="button" className="av-icon-button proxy-show-form" aria-label={tx('proxy_add')} title={tx('proxy_add')} onClick={() => setShowForm(true)} data-testid="proxy-show-form">
              ＋
            </button>
          </FooterActions>
        )}
      </DialogFooter>
    </Dialog>
  )
}
