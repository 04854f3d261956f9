import React, { useEffect, useRef, useState } from 'react'
import { useDialog } from '../DialogStack'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions } from '../Dialog'
import LoginForm from '../LoginForm'
import { defaultCredentials } from '../LoginForm/rules'
import ConfigureProgressDialog from '../../dialogs/ConfigureProgressDialog'
import AlertDialog from '../../dialogs/AlertDialog'
import { ImageBackdrop } from '../shared'
import { useTranslationFunction } from '../../i18n'
import type { AccountId } from '../../backend/generated'

/** Manual account setup: the login form on the welcome backdrop. */
export default function LoginScreen({ selectAccount, selectedAccountId }: { selectAccount: (id: number) => Promise<void>; selectedAccountId: AccountId }) {
  const tx = useTranslationFunction()
  const { openDialog, closeDialog, hasOpenDialogs } = useDialog()
  const [credentials, setCredentials] = useState(defaultCredentials())
  const failureAlert = useRef<string | null>(null)
  const state = useRef({ hasOpenDialogs, credentials })
  state.current = { hasOpenDialogs, credentials }

  const login = () => {
    // without an address the configuration does nothing and reports success, which would
    // leave this screen and drop everything typed
    if (state.current.credentials.addr.trim() === '') return
    openDialog(ConfigureProgressDialog, {
      credentials: state.current.credentials,
      onSuccess: () => void selectAccount(selectedAccountId),
      onFail: (error: string) => {
        failureAlert.current = openDialog(AlertDialog, {
          message: error,
          onClose: () => {
            failureAlert.current = null
          },
        })
      },
    })
  }

  useEffect(() => {
    // Enter anywhere starts the login; with a dialog open it closes the failure alert
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Enter') return
      if (!state.current.hasOpenDialogs) {
        event.preventDefault()
        login()
      } else if (failureAlert.current) {
        event.preventDefault()
        closeDialog(failureAlert.current)
        failureAlert.current = null
      }
    }
    window.addEventListener('keydown', onKey, true)
    return () => window.removeEventListener('keydown', onKey, true)
  }, [])

  return (
    <ImageBackdrop variant="welcome">
      <Dialog onClose={() => void selectAccount(selectedAccountId)} canOutsideClickClose={false} fixed width={400} dataTestid="login-dialog">
        <DialogHeader title={tx('manual_account_setup_option')} />
        <DialogBody>
          <DialogContent>
            <LoginForm credentials={credentials} setCredentials={setCredentials} />
          </DialogContent>
        </DialogBody>
        <DialogFooter>
          <FooterActions>
            <FooterActionButton onClick={() => void selectAccount(selectedAccountId)}>{tx('cancel')}</FooterActionButton>
            <FooterActionButton styling="primary" onClick={login} disabled={credentials.addr.trim() === ''} dataTestid="login-button">
              {tx('login_title')}
            </FooterActionButton>
          </FooterActions>
        </DialogFooter>
      </Dialog>
    </ImageBackdrop>
  )
}
