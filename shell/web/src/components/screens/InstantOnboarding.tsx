import React, { createContext, useCallback, useContext, useState } from 'react'
import type { ScannedQr } from '../../qr'
import { useDialog } from '../DialogStack'
import ConfigureProgressDialog from '../../dialogs/ConfigureProgressDialog'
import type { AccountId } from '../../backend/generated'

export const DEFAULT_RELAY_HOST = 'relay.avelin.chat'
export const RELAY_LIST_PAGE = 'https://avelin.chat/relays'
export const PRIVACY_PAGE = `https://${DEFAULT_RELAY_HOST}/privacy.html`

type Ctx = {
  showInstantOnboarding: boolean
  welcomeQr: ScannedQr | null
  startInstantOnboardingFlow: (qr?: ScannedQr) => void
  resetInstantOnboarding: () => void
  createInstantAccount: (accountId: AccountId, secureJoin: (accountId: AccountId, qr: ScannedQr, skip: boolean) => Promise<number | null>) => Promise<number | null>
}

const InstantOnboardingContext = createContext<Ctx | null>(null)

export function useInstantOnboarding(): Ctx {
  const value = useContext(InstantOnboardingContext)
  if (!value) throw new Error('useInstantOnboarding is only usable inside InstantOnboardingProvider')
  return value
}

/** The flow's context, or null where it is not provided (the dialogs are rendered beside it). */
export const useInstantOnboardingIfProvided = (): Ctx | null => useContext(InstantOnboardingContext)

/** Does a scanned QR point at the default relay? */
export function isDefaultRelay(qr: ScannedQr | null): boolean {
  if (!qr || qr.qr.kind !== 'account') return true
  return qr.qr.domain.includes(DEFAULT_RELAY_HOST)
}

export function configurationText(qr: ScannedQr | null): string {
  if (qr && (qr.qr.kind === 'account' || qr.qr.kind === 'login')) return qr.scannedText
  return 'avaccount:' + DEFAULT_RELAY_HOST
}

export function InstantOnboardingProvider({ children }: { children: React.ReactNode }) {
  const { openDialog } = useDialog()
  const [showInstantOnboarding, setShow] = useState(false)
  const [welcomeQr, setQr] = useState<ScannedQr | null>(null)

  const startInstantOnboardingFlow = useCallback((qr?: ScannedQr) => {
    setQr(qr ?? null)
    setShow(true)
  }, [])
  const resetInstantOnboarding = useCallback(() => {
    setQr(null)
    setShow(false)
  }, [])

  const createInstantAccount = useCallback<Ctx['createInstantAccount']>(
    async (accountId, secureJoin) => {
      const qrCode = configurationText(welcomeQr)
      await new Promise<void>((resolve, reject) => {
        openDialog(ConfigureProgressDialog, {
          qrCode,
          onSuccess: resolve,
          onUserCancellation: () => reject(new Error('cancelled')),
          onFail: (error: string) => reject(new Error(error)),
        })
      })
      const kind = welcomeQr?.qr.kind
      if (welcomeQr && (kind === 'askVerifyContact' || kind === 'askVerifyGroup' || kind === 'askJoinBroadcast')) {
        return secureJoin(accountId, welcomeQr, true)
      }
      return null
    },
    [openDialog, welcomeQr],
  )

  return (
    <InstantOnboardingContext.Provider value={{ showInstantOnboarding, welcomeQr, startInstantOnboardingFlow, resetInstantOnboarding, createInstantAccount }}>
      {children}
    </InstantOnboardingContext.Provider>
  )
}
