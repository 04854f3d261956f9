import React, { useEffect, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { useTranslationFunction } from '../i18n'
import { useDialog } from '../components/DialogStack'
import { useAlertDialog } from '../hooks/dialog'
import WebxdcSaveToChatDialog from './WebxdcSaveToChatDialog'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { buildLogReport, logFileName, type Failed } from './logReport'

const message = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'object' && e && 'message' in e ? String(e.message) : String(e))
const attempt = async <T,>(p: Promise<T>): Promise<T | Failed> => p.catch((e: unknown) => ({ error: message(e) }))

async function collectReport(): Promise<string> {
  const rpc = BackendRemote.rpc
  const [systemInfo, selected] = await Promise.all([rpc.getSystemInfo(), rpc.getSelectedAccountId()])
  let account
  if (selected !== null) {
    const [info, storage] = await Promise.all([attempt(rpc.getInfo(selected)), attempt(rpc.getStorageUsageReportString(selected))])
    account = { id: selected, info, storage }
  }
  const log = await attempt(runtime.readCurrentLog())
  return buildLogReport({
    runtimeName: runtime.constructor.name,
    runtimeInfo: runtime.getRuntimeInfo(),
    systemInfo,
    account,
    log: typeof log === 'string' ? log : { ...log, location: runtime.getCurrentLogLocation() },
  })
}

/** The log with the versions and account facts, editable before it is copied or shared. */
export default function LogDialog({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const alert = useAlertDialog()
  const [text, setText] = useState('')
  const [loading, setLoading] = useState(true)
  const [copied, setCopied] = useState(false)

  useEffect(() => {
    let live = true
    collectReport().then(
      report => live && (setText(t => t || report), setLoading(false)),
      (e: unknown) => {
        if (!live) return
        setLoading(false)
        void alert('Failed to load log: ' + message(e))
      },
    )
    return () => {
      live = false
    }
    // built once, when the dialog opens
  }, [])

  useEffect(() => {
    if (!copied) return
    const timer = setTimeout(() => setCopied(false), 1200)
    return () => clearTimeout(timer)
  }, [copied])

  const copy = () =>
    runtime.writeClipboardText(text).then(
      () => setCopied(true),
      (e: unknown) => void alert('Failed to copy log to clipboard: ' + message(e)),
    )

  const share = () => {
    try {
      if (!text) throw new Error('text is unset')
      const bytes = new TextEncoder().encode(text)
      let binary = ''
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
      openDialog(WebxdcSaveToChatDialog, { messageText: null, file: { file_name: logFileName(new Date()), file_content: btoa(binary) } })
      onClose()
    } catch (e) {
      void alert('Failed to prepare log file for sharing: ' + message(e))
    }
  }

  return (
    // text selection dragged outside must not close it
    <Dialog onClose={onClose} width={800} height={1000} canOutsideClickClose={false} className="log-dialog" dataTestid="log-dialog">
      <DialogHeader title={tx('pref_log_header')} onClose={onClose} />
      <DialogBody className="log-dialog-body">
        <DialogContent>
          <textarea
            className="log-dialog-text"
            aria-label={tx('pref_log_header')}
            value={loading ? tx('loading') : text}
            disabled={loading}
            onChange={event => setText(event.target.value)}
            data-testid="log-text"
          />
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={() => void copy()} disabled={loading} dataTestid="log-copy">
            {copied ? tx('copied_to_clipboard') : tx('menu_copy_to_clipboard')}
          </FooterActionButton>
          <FooterActionButton styling="primary" onClick={share} disabled={loading} dataTestid="log-share">
            {tx('menu_share')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
