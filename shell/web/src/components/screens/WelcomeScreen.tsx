import React, { useCallback, useContext, useEffect, useRef, useState } from 'react'
import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { BackendRemote, onAVEvent } from '../../backend-com'
import { EffectfulBackendActions } from '../../backend'
import { ScreenContext } from '../../contexts'
import { useAlertDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { rememberLastUsedPath } from '../../stores/lastUsedPath'
import { arrived, startupConfiguredAccounts } from '../../startup'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, DialogWithHeader, FooterActionButton, FooterActions, type DialogProps } from '../Dialog'
import { useDialog } from '../DialogStack'
import { OrvaneInput, OrvaneProgressBar } from '../FormControls'
import { ImageBackdrop, Button } from '../shared'
import { useContextMenu } from '../ContextMenu'
import { lazyDialog } from '../lazyDialog'
import { useSecureJoin } from '../../hooks/useSecureJoin'
import { ScanContext } from '../../scanContext'
import Icon from '../Icon'
import ImageSelector from '../../dialogs/imageSelector/ImageSelector'
import { avatarInitial } from '../../../shared/util'
import { DEFAULT_RELAY_HOST, PRIVACY_PAGE, RELAY_LIST_PAGE, isDefaultRelay, useInstantOnboarding } from './InstantOnboarding'
import type { AccountId } from '../../backend/generated'
import { services } from '../../services'
import { useContact } from '../../contacts/data'
import { useOnboardingProfile } from './data'

const log = getLogger('renderer/WelcomeScreen')

const ReceiveBackupDialog = lazyDialog(() => import('../../dialogs/backup/ReceiveBackupDialog').then(m => m.default))
const ProxyConfiguration = lazyDialog(() => import('../../dialogs/proxy/ProxyConfiguration').then(m => m.default))
const QrCodeScanner = lazyDialog(() => import('../../dialogs/qr/QrCodeScan').then(m => m.QrCodeScanner))

const errorText = (e: unknown) => (e instanceof Error ? e.message : String((e as { message?: string })?.message ?? e))

export default function WelcomeScreen({
  selectedAccountId,
  unSelectAccount,
  onExitWelcomeScreen,
}: {
  /** undefined while a first start's account is being made */
  selectedAccountId: AccountId | undefined
  unSelectAccount: () => Promise<void>
  onExitWelcomeScreen: () => Promise<void>
}) {
  const { showInstantOnboarding } = useInstantOnboarding()
  const account = useAccountOnceThere(selectedAccountId)
  const alert = useAlertDialog()
  const [asked] = useState(startupConfiguredAccounts)
  // an answer already there shows the dialog with the first pass
  const [hasConfigured, setHasConfigured] = useState<boolean | null>(() => {
    const list = arrived(asked)
    return list ? list.length > 0 : null
  })

  useEffect(() => {
    void asked.then(list => setHasConfigured(list.length > 0))
  }, [])

  const close = async () => {
    try {
      const id = await account()
      const info = await BackendRemote.rpc.getAccountInfo(id)
      if (info.kind === 'Unconfigured') {
        await unSelectAccount()
        await EffectfulBackendActions.removeAccount(id)
      }
      await onExitWelcomeScreen()
    } catch (error) {
      await alert(errorText(error))
    }
  }

  return (
    <ImageBackdrop variant="welcome">
      {hasConfigured !== null && (
        <Dialog
          onClose={() => void close()}
          canOutsideClickClose={false}
          canEscapeKeyClose={hasConfigured}
          width={400}
          fixed
          backdropDragAreaOnKorvelRuntime
          dataTestid="welcome-dialog"
          className="welcome-dialog"
        >
          {showInstantOnboarding && selectedAccountId !== undefined ? (
            <InstantOnboardingView accountId={selectedAccountId} />
          ) : (
            <OnboardingChoice account={account} hasConfigured={hasConfigured} onClose={() => void close()} />
          )}
        </Dialog>
      )}
    </ImageBackdrop>
  )
}

// The account, at once or once the first start has made it.
function useAccountOnceThere(id: AccountId | undefined): () => Promise<AccountId> {
  const known = useRef(id)
  const waiting = useRef<((id: AccountId) => void)[]>([])
  useEffect(() => {
    known.current = id
    if (id !== undefined) for (const go of waiting.current.splice(0)) go(id)
  }, [id])
  return useCallback(() => (known.current !== undefined ? Promise.resolve(known.current) : new Promise(resolve => waiting.current.push(resolve))), [])
}

function OnboardingChoice({ account, hasConfigured, onClose }: { account: () => Promise<AccountId>; hasConfigured: boolean; onClose: () => void }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const { startInstantOnboardingFlow } = useInstantOnboarding()
  return (
    <>
      <DialogHeader title={hasConfigured ? tx('add_account') : tx('welcome_desktop')} onClose={hasConfigured ? onClose : undefined} />
      <DialogBody>
        <form
          className="welcome-form"
          onSubmit={event => {
            event.preventDefault()
            startInstantOnboardingFlow()
          }}
        >
          <DialogContent paddingBottom>
            <img className="welcome-image" src="./images/intro1.png" alt="" />
            <p className="welcome-text">{tx('welcome_chat_over_email')}</p>
            <div className="welcome-buttons">
              <Button type="submit" styling="primary" data-testid="create-instant-account">
                {tx('onboarding_create_instant_account')}
              </Button>
              <Button styling="borderless" onClick={() => void account().then(accountId => openDialog(AlternativeSetupsDialog, { accountId }))} data-testid="alternative-logins">
                {tx('onboarding_alternative_logins')}
              </Button>
            </div>
          </DialogContent>
        </form>
      </DialogBody>
    </>
  )
}

function AlternativeSetupsDialog({ accountId, onClose }: { accountId: AccountId } & DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const clearProfile = () => BackendRemote.rpc.batchSetConfig(accountId, { selfavatar: null, displayname: null })
  return (
    <DialogWithHeader title={tx('onboarding_alternative_logins')} onClose={onClose} width={400} dataTestid="alternative-setups-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          <div className="choice-list">
            <Button
              onClick={() => {
                void clearProfile()
                openDialog(ReceiveBackupDialog, {})
                onClose()
              }}
            >
              {tx('multidevice_receiver_title')}
            </Button>
            <Button
              onClick={async () => {
                await clearProfile()
                const { defaultPath, setLastPath } = await rememberLastUsedPath('last_directory:backup', n => runtime.getAppPath(n))
                const [file] = await runtime.showOpenFileDialog({
                  title: tx('import_backup_title'),
                  properties: ['openFile'],
                  filters: [{ name: '.tar or .bak', extensions: ['tar', 'bak'] }],
                  defaultPath,
                })
                if (file) {
                  onClose()
                  openDialog(ImportBackupProgressDialog, { accountId, file })
                  setLastPath(file.replace(/[\\/][^\\/]*$/, ''))
                }
              }}
            >
              {tx('import_backup_title')}
            </Button>
          </div>
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}

function ImportBackupProgressDialog({ accountId, file, onClose }: { accountId: AccountId; file: string } & DialogProps) {
  const tx = useTranslationFunction()
  const [progress, setProgress] = useState(0)
  const [error, setError] = useState<string | null>(null)
  useEffect(() => {
    log.debug('Starting backup import of ' + file)
    const off = onAVEvent(accountId, 'ImexProgress', e => setProgress(e.progress))
    BackendRemote.rpc.importBackup(accountId, file, null).then(
      async () => {
        onClose()
        await services.selectAccount?.(accountId)
      },
      err => setError(errorText(err)),
    )
    return off
  }, [])
  return (
    <Dialog onClose={onClose} canOutsideClickClose={false} dataTestid="import-backup-progress">
      <DialogHeader title={tx('import_backup_title')} />
      <DialogBody>
        <DialogContent>
          {error && <p className="error">{`${tx('error')}: ${error}`}</p>}
          <OrvaneProgressBar value={progress} intent={error ? 'danger' : 'primary'} />
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton
            onClick={async () => {
              await BackendRemote.rpc.stopOngoingProcess(accountId)
              onClose()
            }}
          >
            {tx('cancel')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}

// the profile has no colour of its own before it exists
const ONBOARDING_AVATAR_COLOUR = 'var(--iconColorPrimary)'

function InstantOnboardingView({ accountId }: { accountId: AccountId }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const alert = useAlertDialog()
  const { changeScreen } = useContext(ScreenContext)
  const { welcomeQr, resetInstantOnboarding, createInstantAccount } = useInstantOnboarding()
  const secureJoin = useSecureJoin()
  // what the user typed or chose wins over what is stored: a later read must not overwrite it
  const stored = useOnboardingProfile(accountId, welcomeQr)
  const [typedName, setName] = useState<string | null>(null)
  const [chosenAvatar, setAvatar] = useState<string | null | undefined>(undefined)
  const name = typedName ?? stored?.name ?? ''
  const avatar = chosenAvatar !== undefined ? chosenAvatar : (stored?.avatar ?? null)
  const [missingName, setMissingName] = useState(false)
  const busy = useRef(false)

  // what the invitation the account is made for leads to
  const qr = welcomeQr?.qr
  const inviter = useContact(accountId, qr?.kind === 'askVerifyContact' && qr.contact_id !== null ? qr.contact_id : undefined)
  const info =
    qr?.kind === 'askVerifyGroup'
      ? tx('instant_onboarding_group_info', qr.grpname)
      : inviter
        ? tx('instant_onboarding_contact_info', inviter.displayName || inviter.address)
        : null

  const saveName = () => BackendRemote.rpc.setConfig(accountId, 'displayname', name)
  // the core copies a chosen picture into its blobs: the path to show is the one it stored
  const changeAvatar = async (file: string | null) => {
    try {
      await BackendRemote.rpc.setConfig(accountId, 'selfavatar', file)
      if (file === null) {
        setAvatar(null)
        return
      }
      const stored = await BackendRemote.rpc.getConfig(accountId, 'selfavatar')
      if (!stored) throw new Error('Could not load image after core copied it')
      setAvatar(stored)
    } catch (error) {
      const reason = error instanceof Error && error.message ? error.message : String(error)
      await alert('Failed to set image, please inform developers about this issue:\n' + reason)
    }
  }
  const menu = useContextMenu(
    [{ label: tx('proxy_use_proxy'), action: () => openDialog(ProxyConfiguration, { accountId, configured: false }) }],
    { ariaLabel: tx('menu_more_options') },
  )

  const confirm = async () => {
    if (busy.current) return
    if (!name.trim()) {
      setMissingName(true)
      return
    }
    busy.current = true
    try {
      await saveName()
      const chatId = await createInstantAccount(accountId, secureJoin)
      resetInstantOnboarding()
      changeScreen('main')
      if (chatId) services.openChat?.(accountId, chatId)
    } catch (error) {
      await alert(errorText(error))
    } finally {
      busy.current = false
    }
  }

  const isLogin = qr?.kind === 'login'
  let agreement: React.ReactNode
  if (isLogin) agreement = <p>{tx('qrlogin_ask_login', qr.address)}</p>
  else if (isDefaultRelay(welcomeQr)) {
    agreement = (
      <button type="button" className="link-button" onClick={() => runtime.openLink(PRIVACY_PAGE)}>
        {tx('instant_onboarding_agree_default2', DEFAULT_RELAY_HOST)}
      </button>
    )
  } else if (qr?.kind === 'account') {
    const link = /https?:\/\/[^\s]+/.exec(welcomeQr!.scannedText)
    const target = link ? new URL(link[0]).origin : `https://${qr.domain}`
    agreement = (
      <button type="button" className="link-button" onClick={() => runtime.openLink(target)}>
        {tx('instant_onboarding_agree_instance', qr.domain)}
      </button>
    )
  }

  return (
    <>
      <DialogHeader
        title={tx('instant_onboarding_title')}
        onClickBack={async () => {
          await saveName()
          resetInstantOnboarding()
        }}
        onContextMenuClick={menu}
      />
      <DialogBody>
        <form
          onSubmit={event => {
            event.preventDefault()
            void confirm()
          }}
        >
          <DialogContent paddingBottom>
            <div className="profile-image-selector">
              <ImageSelector
                color={ONBOARDING_AVATAR_COLOUR}
                filePath={avatar}
                initials={avatarInitial(name)}
                lastUsedSlot="last_directory:profile_image"
                onChange={file => void changeAvatar(file)}
                titleLabel={tx('select_your_new_profile_image')}
                selectLabel={tx('change_profile_image')}
                removeLabel={tx('remove_profile_image')}
              />
            </div>
            <OrvaneInput
              id="displayname"
              placeholder={tx('pref_your_name')}
              value={name}
              focusOnOpen
              onChange={e => {
                setName(e.target.value)
                setMissingName(false)
              }}
              onBlur={() => void saveName()}
            />
            {missingName && <p className="error" role="alert">{tx('please_enter_name')}</p>}
            {info && <p className="info">{info}</p>}
            <p className="text">{tx('set_name_and_avatar_explain')}</p>
            <div className="agreement">{agreement}</div>
            <div className="welcome-buttons">
              <Button type="submit" styling="primary" data-testid="instant-onboarding-submit">
                {isLogin ? tx('login_title') : tx('instant_onboarding_create')}
              </Button>
              <Button
                styling="borderless"
                onClick={async () => {
                  await saveName()
                  openDialog(OtherRelaysDialog, { accountId })
                }}
              >
                {tx('instant_onboarding_show_more_instances')}
              </Button>
            </div>
          </DialogContent>
        </form>
      </DialogBody>
    </>
  )
}

function OtherRelaysDialog({ accountId, onClose }: { accountId: AccountId } & DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const { changeScreen } = useContext(ScreenContext)
  return (
    <DialogWithHeader title={tx('instant_onboarding_show_more_instances')} onClose={onClose} width={400} dataTestid="other-relays-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          <div className="choice-list">
            <Button
              onClick={() => {
                runtime.openLink(RELAY_LIST_PAGE)
                onClose()
              }}
            >
              {tx('instant_onboarding_other_server')} <Icon icon="open_in_new" size={16} />
            </Button>
            <Button
              onClick={() => {
                onClose()
                changeScreen('login')
              }}
              data-testid="manual-account-setup"
            >
              {tx('manual_account_setup_option')}
            </Button>
            <Button
              onClick={() => {
                onClose()
                openDialog(QrCodeScanner, { accountId, scanContext: ScanContext.OTHER_SERVER })
              }}
            >
              {tx('scan_invitation_code')}
            </Button>
          </div>
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}
