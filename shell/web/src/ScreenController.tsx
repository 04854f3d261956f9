import React, { Component, Suspense, use, useLayoutEffect, useRef } from 'react'
import { runtime } from '../runtime/runtime'
import { getLogger } from '../shared/logger'
import { throttle } from '../shared/util'
import { BackendRemote } from './backend-com'
import { EffectfulBackendActions } from './backend'
import { ScreenContext, type UserFeedback } from './contexts'
import type { Screens } from './screens'
import { SettingsStoreInstance } from './stores'
import { updateDeviceChats } from './deviceMessages'
import { ContextMenuLayer } from './components/ContextMenu'
import { DialogContextProvider } from './components/DialogStack'
import { InstantOnboardingProvider } from './components/screens/InstantOnboarding'
import WelcomeScreen from './components/screens/WelcomeScreen'
import { AccountDeletionScreen, NoAccountSelectedScreen } from './components/screens/AccountScreens'
import { loadMainScreen } from './main-screen/load'
import RuntimeAdapter from './RuntimeAdapter'
import { preloadDialogs, preloadLater, settledLoader, type Settled } from './components/lazyDialog'
import type { Account, EventType, AccountId } from './backend/generated'
import { arrived, endStartup, firstStartKnown, startupAccount, startupAnyAccount, startupFirstAccount, newAccount, type LastUsedAccount, type NewAccount } from './startup'
import { services } from './services'

const log = getLogger('renderer/ScreenController')
type MainScreenProps = React.ComponentProps<Awaited<ReturnType<typeof loadMainScreen>>['default']>
function MainScreen(props: MainScreenProps) {
  const { default: Screen } = use(loadMainScreen())
  return <Screen {...props} />
}
// the account sidebar comes with the main screen's code
type SidebarProps = React.ComponentProps<Awaited<ReturnType<typeof loadMainScreen>>['AccountListSidebar']>
function AccountListSidebar(props: SidebarProps) {
  const { AccountListSidebar: Sidebar } = use(loadMainScreen())
  return <Sidebar {...props} />
}

// The login form is a chunk of its own, fetched with the dialogs once the start is done; the
// screen changes to it only once it is there (see changeScreen), so it renders at once.
type LoginModule = typeof import('./components/screens/LoginScreen')
const loadLoginScreen = settledLoader<LoginModule>(() => import('./components/screens/LoginScreen'))
preloadLater(loadLoginScreen)
function LoginScreen(props: React.ComponentProps<LoginModule['default']>) {
  const { default: Screen } = use(loadLoginScreen())
  return <Screen {...props} />
}


type State = { message: UserFeedback | false; screen: Screens; smallScreenMode: boolean }

export const SMALL_SCREEN_WIDTH = 720

// A popover of the top layer, so that a modal dialog does not cover it; shown again for every
// message, which lifts it above a dialog opened since.
function Notice({ message, onClick }: { message: UserFeedback; onClick: () => void }) {
  const ref = useRef<HTMLButtonElement>(null)
  useLayoutEffect(() => {
    const el = ref.current!
    if (el.matches(':popover-open')) el.hidePopover()
    el.showPopover()
  }, [message])
  return (
    <button ref={ref} type="button" popover="manual" className={'user-feedback ' + message.type} onClick={onClick}>
      <p>{message.text}</p>
    </button>
  )
}

export default class ScreenController extends Component<object, State> {
  selectedAccountId: AccountId | undefined
  lastAccountBeforeAddingNewAccount: number | null = null
  private feedbackTimer: ReturnType<typeof setTimeout> | null = null
  // the welcome screen of a first start, shown before its account is there, stays the same
  // element once the account is
  private welcomeOfFirstStart = false

  constructor(props: object) {
    super(props)
    // a first start known already shows its welcome screen in the first pass (see startup)
    const screen = firstStartKnown() ? 'welcome' : 'loading'
    if (screen === 'welcome') this.welcomeOfFirstStart = true
    this.state = { message: false, screen, smallScreenMode: window.innerWidth <= SMALL_SCREEN_WIDTH }
    services.screen = screen
    services.userFeedback = this.userFeedback
    services.changeScreen = this.changeScreen
    services.selectAccount = this.selectAccount
  }

  private onError = (accountId: AccountId, event: EventType) => {
    if (accountId === this.selectedAccountId && this.state.screen !== 'welcome') {
      this.userFeedback({ type: 'error', text: (event as { msg: string }).msg })
    }
  }

  private onResize = () => {
    const small = window.innerWidth <= SMALL_SCREEN_WIDTH
    if (small !== this.state.smallScreenMode) this.setState({ smallScreenMode: small })
  }

  componentDidMount() {
    BackendRemote.on('Error', this.onError)
    runtime.onResumeFromSleep = throttle(() => {
      log.info('onResumeFromSleep')
      window.dispatchEvent(new Event('av-refresh-timestamps'))
      void BackendRemote.rpc.maybeNetwork()
    }, 2000)
    void this.startup().then(() => {
      endStartup()
      runtime.emitUIFullyReady()
      preloadDialogs()
    })
    window.addEventListener('resize', this.onResize)
  }

  componentWillUnmount() {
    BackendRemote.off('Error', this.onError)
    window.removeEventListener('resize', this.onResize)
  }

  private async startup() {
    const known = this.lastUsedAccount()
    const last = known instanceof Promise ? await known : known
    if (last !== null) {
      await this.selectAccount(last.id, false, last.info)
    } else if (await startupAnyAccount()) {
      this.changeScreen('noAccountSelected')
    } else {
      // The welcome screen needs the account only for what the user does there: it shows
      // while the core makes the account, which takes longer than the screen's first frame.
      if (!this.welcomeOfFirstStart) {
        this.welcomeOfFirstStart = true
        this.showScreen('welcome')
      }
      await this.addAndSelectAccount(startupFirstAccount())
    }
    void updateDeviceChats()
    void (async () => {
      try {
        const ids = await BackendRemote.rpc.getAllAccountIds()
        await Promise.all(ids.map(id => BackendRemote.rpc.setConfig(id, 'disable_idle', null)))
      } catch (error) {
        log.error("failed to reset 'disable_idle' config key", error)
      }
    })()
  }

  // An answer that is already there is used without waiting: the account is then selected,
  // and its screen rendered, in the commit of the first render rather than a task later.
  private lastUsedAccount(): { id: number; info: Account } | null | Promise<{ id: number; info: Account } | null> {
    const asked = startupAccount()
    const known = arrived(asked)
    return known ? this.checkLastUsed(known) : asked.then(last => this.checkLastUsed(last))
  }

  private checkLastUsed(last: LastUsedAccount): { id: number; info: Account } | null {
    if (last === null) return null
    if (last.info === null) {
      log.warn('getLastUsedAccount: account with id ' + last.id + ' does not exist')
      return null
    }
    return { id: last.id, info: last.info }
  }

  /** `known`: the account's record when the caller has just read it (or asked for it). */
  selectAccount = async (accountId: AccountId, dontStartIo = false, known?: Account | Promise<Account>): Promise<void> => {
    if (accountId !== this.selectedAccountId) {
      if (this.selectedAccountId !== undefined) {
        this.welcomeOfFirstStart = false
        await this.unSelectAccount()
      }
      this.selectedAccountId = accountId
      services.selectedAccountId = accountId
    } else {
      log.info('account is already selected')
    }
    // again for the same account too: a login has just configured it
    void SettingsStoreInstance.load().catch(error => log.error('loading the settings failed', error))
    // a record at hand is used without waiting (see lastUsedAccount)
    const info = known instanceof Promise ? await known : (known ?? (await BackendRemote.rpc.getAccountInfo(accountId)))
    // with its code there the main screen renders without suspending (a failed load shows
    // where it renders, in the crash screen)
    if (info.kind === 'Configured') await loadMainScreen().catch(() => undefined)
    this.showScreen(info.kind === 'Configured' ? 'main' : 'welcome')
    if (!dontStartIo) await BackendRemote.rpc.startIo(accountId)
    await BackendRemote.rpc.selectAccount(accountId)
  }

  unSelectAccount = async (): Promise<void> => {
    const id = this.selectedAccountId
    if (id === undefined) return
    services.unselectChat?.()
    SettingsStoreInstance.clear()
    const settings = await runtime.getDesktopSettings()
    if (!settings.syncAllAccounts) {
      await BackendRemote.rpc.stopIo(id)
      runtime.closeAllWebxdcInstances()
    }
    await runtime.setDesktopSetting('lastAccount', undefined)
    this.selectedAccountId = undefined
    services.selectedAccountId = undefined
  }

  /** `made`: the account the start has made (or null: none), in place of a new one. */
  addAndSelectAccount = async (made?: Promise<NewAccount | null>): Promise<number> => {
    if (this.selectedAccountId !== undefined) this.lastAccountBeforeAddingNewAccount = this.selectedAccountId
    const { id, info } = (await made) ?? (await newAccount())
    await this.selectAccount(id, false, info)
    return id
  }

  onExitWelcomeScreen = async (): Promise<void> => {
    const previous = this.lastAccountBeforeAddingNewAccount
    if (previous !== null) {
      try {
        await this.selectAccount(previous)
      } catch {
        this.changeScreen('noAccountSelected')
      }
    } else if ((await BackendRemote.rpc.getAllAccountIds()).length > 0) {
      this.changeScreen('noAccountSelected')
    } else {
      await this.addAndSelectAccount()
    }
    this.lastAccountBeforeAddingNewAccount = null
  }

  openAccountDeletionScreen = async (accountId: AccountId): Promise<void> => {
    await this.selectAccount(accountId, true)
    this.changeScreen('deleteAccount')
  }

  onDeleteAccount = async (accountId: AccountId): Promise<void> => {
    await this.unSelectAccount()
    await EffectfulBackendActions.removeAccount(accountId)
    this.changeScreen('noAccountSelected')
  }

  userFeedback = (message: UserFeedback | false, clickToClose = false): void => {
    if (message === this.state.message) return
    if (this.feedbackTimer) clearTimeout(this.feedbackTimer)
    this.feedbackTimer = null
    this.setState({ message })
    if (message && message.type !== 'error' && !clickToClose) {
      this.feedbackTimer = setTimeout(() => this.setState({ message: false }), 3000)
    }
  }

  /** the screen last asked for: a change waiting for the login form's code yields to a later one */
  private screenAsked: Screens | null = null

  // A screen that comes back to the main screen (from the welcome or the deletion screen) may
  // have changed the account's settings; a selection has just loaded them.
  changeScreen = (screen: Screens): void => {
    this.screenAsked = screen
    if (screen === 'login' && !(loadLoginScreen() as Settled<LoginModule>).status) {
      // its code first, so that it renders at once; a later change wins over this one
      void loadLoginScreen()
        .catch(() => undefined)
        .then(() => {
          if (this.screenAsked === screen) this.showScreen(screen)
        })
      return
    }
    if (screen === 'main' && this.selectedAccountId !== undefined) {
      void SettingsStoreInstance.load().catch(error => log.error('loading the settings failed', error))
    }
    this.showScreen(screen)
  }

  private showScreen(screen: Screens): void {
    this.screenAsked = screen
    log.debug('Changing screen to:', screen)
    services.screen = screen
    if (screen !== 'welcome') this.welcomeOfFirstStart = false
    if (screen === 'welcome') this.setState({ screen, message: false })
    else this.setState({ screen })
  }

  private renderScreen(): React.ReactNode {
    const { screen } = this.state
    const id = this.selectedAccountId
    const need = () => {
      if (id === undefined) throw new Error('Selected account not defined')
      return id
    }
    switch (screen) {
      case 'main':
        return <MainScreen key={need()} accountId={need()} onSelectAccount={id => this.selectAccount(id)} onAddAccount={() => void this.addAndSelectAccount()} onOpenAccountDeletion={id => void this.openAccountDeletionScreen(id)} />
      case 'login':
        return <LoginScreen key={need()} selectAccount={this.selectAccount} selectedAccountId={need()} />
      case 'welcome':
        if (this.welcomeOfFirstStart) return <WelcomeScreen key="first start" selectedAccountId={id} unSelectAccount={this.unSelectAccount} onExitWelcomeScreen={this.onExitWelcomeScreen} />
        return <WelcomeScreen key={need()} selectedAccountId={need()} unSelectAccount={this.unSelectAccount} onExitWelcomeScreen={this.onExitWelcomeScreen} />
      case 'deleteAccount':
        return <AccountDeletionScreen key={need()} selectedAccountId={need()} onDeleteAccount={this.onDeleteAccount} />
      case 'noAccountSelected':
        // the sidebar is the way on from here: to an account, a new one, or another deletion
        return (
          <div className="main-screen-with-sidebar">
            <AccountListSidebar
              selectedAccountId={undefined}
              onSelectAccount={id => this.selectAccount(id)}
              onAddAccount={() => void this.addAndSelectAccount()}
              onOpenAccountDeletion={id => void this.openAccountDeletionScreen(id)}
            />
            <NoAccountSelectedScreen />
          </div>
        )
      case 'loading':
        return null
    }
  }

  render() {
    const { message, screen, smallScreenMode } = this.state
    return (
      <div className="screen-controller">
        {message && <Notice message={message} onClick={() => this.setState({ message: false })} />}
        <ScreenContext.Provider value={{ userFeedback: this.userFeedback, changeScreen: this.changeScreen, screen, smallScreenMode }}>
          <ContextMenuLayer>
            <DialogContextProvider>
              <InstantOnboardingProvider>
                <RuntimeAdapter accountId={this.selectedAccountId} />
                <div className="main-container-container">
                  <main className="main-container" data-screen={screen}>
                    <Suspense fallback={null}>{this.renderScreen()}</Suspense>
                  </main>
                </div>
              </InstantOnboardingProvider>
            </DialogContextProvider>
          </ContextMenuLayer>
        </ScreenContext.Provider>
      </div>
    )
  }
}
