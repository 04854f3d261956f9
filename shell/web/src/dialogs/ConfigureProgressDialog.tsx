import React, { useEffect, useRef, useState } from 'react'
import type { EnteredLoginParam } from '../backend/generated'
import { BackendRemote, onAVEvent } from '../backend-com'
import { backend } from '../backend'
import { useTranslationFunction } from '../i18n'
import { getLogger } from '../../shared/logger'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { OrvaneProgressBar } from '../components/FormControls'
import { useServices } from '../services'

const log = getLogger('renderer/ConfigureProgressDialog')

const errorText = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'object' && error && 'message' in error ? String((error as { message: unknown }).message) : String(error)

/** Runs the configuration of a transport with a progress bar; Escape and outside clicks do nothing. */
export default function ConfigureProgressDialog({
  credentials,
  qrCode,
  onSuccess,
  onUserCancellation,
  onFail,
  onClose,
}: {
  credentials?: EnteredLoginParam
  qrCode?: string
  onSuccess?: () => void
  onUserCancellation?: () => void
  onFail: (error: string) => void
} & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = useServices().selectedAccountId!
  const [progress, setProgress] = useState(0)
  const [comment, setComment] = useState('')
  const cancelled = useRef(false)
  const started = useRef(false)

  useEffect(
    () =>
      onAVEvent(accountId, 'ConfigureProgress', event => {
        if (event.progress !== 0) setProgress(event.progress)
        setComment(event.comment ?? '')
      }),
    [accountId],
  )

  useEffect(() => {
    if (started.current) return
    started.current = true
    void (async () => {
      try {
        let initialOnboarding = false
        if (!credentials && !qrCode) throw new Error('ConfigureProgressDialog needs either credentials or a qrCode')
        if (qrCode) {
          await BackendRemote.rpc.addTransportFromQr(accountId, qrCode)
          initialOnboarding = true
        } else if (credentials && credentials.addr !== '') {
          const transports = await BackendRemote.rpc.listTransports(accountId)
          // a fresh account has no transport yet (or, from older cores, one without an address)
          initialOnboarding = transports.length === 0 || (transports.length === 1 && transports[0].addr === '')
          await BackendRemote.rpc.addOrUpdateTransport(accountId, credentials)
        }
        if (cancelled.current) {
          onClose()
          onUserCancellation?.()
          return
        }
        if (initialOnboarding) {
          const deviceChat = await backend.getDeviceChatId(accountId)
          if (deviceChat) await backend.saveLastChatId(accountId, deviceChat)
        }
        onClose()
        onSuccess?.()
      } catch (error) {
        log.error('configure error', error)
        onClose()
        onFail(errorText(error))
      }
    })()
  }, [])

  const cancel = async () => {
    cancelled.current = true
    try {
      await BackendRemote.rpc.stopOngoingProcess(accountId)
    } catch (error) {
      log.error('failed to stopOngoingProcess', error)
      onFail('failed to stopOngoingProcess' + errorText(error))
      cancelled.current = false
    }
    onClose()
  }

  return (
    <Dialog onClose={() => {}} canEscapeKeyClose={false} canOutsideClickClose={false} dataTestid="configure-progress-dialog">
      <DialogHeader title={tx('one_moment')} />
      <DialogBody>
        <DialogContent>
          <OrvaneProgressBar value={progress} />
          <p className="progress-comment">{comment}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={cancel}>{tx('cancel')}</FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
