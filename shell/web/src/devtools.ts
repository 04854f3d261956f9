import { runtime } from '../runtime/runtime'
import { getLogger, printCallCounterResult } from '../shared/logger'
import { BackendRemote } from './backend-com'
import type { EventType, AccountId } from './backend/generated'
import { toggleDragAreaOverlay } from './dragAreaOverlay'
import { services, selectedAccountId } from './services'

const log = getLogger('renderer')
const DEVMODE_ONLY = "you need to enable devmode to access this. This is dangerous don't continue if you don't know what you are doing."

let started = false

/** Uncaught-error handlers and, with debug logging, one console line per core event. */
export function startBackendLogging(): void {
  if (started) {
    log.error('Backend logging is already started!')
    return
  }
  started = true
  window.addEventListener('error', event => {
    log.error('Unhandled Error: ' + (event.error?.message ?? event.message), event.error)
  })
  window.addEventListener('unhandledrejection', event => {
    log.error('Unhandled Rejection: ' + (event.reason?.message ?? String(event.reason)), event, event.reason)
  })
  if (!runtime.getRC_Config()['log-debug']) return
  BackendRemote.on('ALL', (accountId: AccountId, event: EventType) => {
    const selected = accountId === services.selectedAccountId
    const { kind, ...rest } = event
    const data = kind === 'Info' || kind === 'Warning' || kind === 'Error' ? (event as { msg: string }).msg : kind === 'ConnectivityChanged' ? '' : rest
    console.debug(
      `%c${selected ? '👤' : '👻'}${accountId}%c📡 ${kind}`,
      `background: ${selected ? 'rgba(0,125,0,0.25)' : 'rgba(125,125,125,0.25)'}; border-radius: 8px 0 0 8px; padding: 2px 4px;`,
      'background: rgba(125,125,125,0.15); border-radius: 0 2px 2px 0; padding: 2px 4px;',
      data,
    )
  })
}

function devmodeOnly<T>(value: () => T): T {
  if (!runtime.getRC_Config().devmode) throw new Error(DEVMODE_ONLY)
  return value()
}

export const exp = {
  help() {
    console.info(
      [
        'exp.importContacts([[address, name], ...])  create contacts in the selected account',
        'exp.getAllAccounts()  list the accounts',
        'exp.testErrorLogging()  try the uncaught-error handler',
        'exp.getContextEmitters()  the per-account event emitters',
        'exp.printCallCounterResult()  JSON-RPC calls by method',
        'exp.rpc / exp.runtime  (developer mode only)',
        'exp.showDragAreas()  toggle the drag-region overlay',
        'example: exp.importContacts([["alice@example.org", "Alice"]])',
      ].join('\n'),
    )
  },
  async importContacts(contacts: [string, string][]) {
    const accountId = selectedAccountId()
    let created = 0
    for (const [address, name] of contacts) {
      const id = await BackendRemote.rpc.createContact(accountId, address, name)
      if (id === 0) log.error('error on creating contact', name, address)
      else {
        created++
        log.debug('created contact', name, address)
      }
    }
    log.info('Imported ' + created + ' contacts')
  },
  getAllAccounts: () => BackendRemote.rpc.getAllAccounts(),
  testErrorLogging() {
    log.debug('a test error', new Error('a test error - should be logged to logfile'))
    throw new Error('a test error - should be caught and logged to logfile')
  },
  getContextEmitters: () => BackendRemote.contextEmitters,
  printCallCounterResult,
  get rpc() {
    return devmodeOnly(() => BackendRemote.rpc)
  },
  get runtime() {
    return devmodeOnly(() => runtime)
  },
  showDragAreas: toggleDragAreaOverlay,
}
