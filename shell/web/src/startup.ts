// The answers the first screen waits for, asked together the moment the bundle runs instead
// of one after another as each component mounts: the desktop settings, the stored language
// (with its date locale), the accounts and the account to open. Each is asked once; the
// translation wrapper, the theme and the screen controller take them from here.
import { runtime } from '../runtime/runtime'
import type { DesktopSettingsType, LocaleData } from '../runtime/types'
import { BackendRemote, onAVEvent } from './backend-com'
import { getLogger } from '../shared/logger'
import { ThemeManager } from './ThemeManager'
import type { Account, ChatListItemFetchResult, AccountId } from './backend/generated'
import { loadDateLocale } from './contacts/dateLocales'
import { loadMainScreen } from './main-screen/load'
import { CHANGELOG_LABEL } from './changelog'

const log = getLogger('renderer/startup')

/** The account the start opens with its record (null: it is gone), or null when none is remembered. */
export type LastUsedAccount = { id: number; info: Account | null } | null

type Answers = {
  settings?: Promise<DesktopSettingsType>
  locale?: Promise<LocaleData>
  lastAccount?: Promise<LastUsedAccount>
  configured?: Promise<Account[]>
  anyAccount?: Promise<boolean>
  firstAccount?: Promise<NewAccount | null>
}

let answers: Answers | null = null

/** A language's texts (without `locale`, the stored one's) with its date locale, which the
 * first rendered timestamp needs. */
export async function loadLanguage(locale?: string): Promise<LocaleData> {
  const record = await runtime.getLocaleData(locale)
  await loadDateLocale(record.locale)
  return record
}

// The remembered account wins over the core's selected one and is forgotten once read; the
// core's choice and the records of all accounts are asked at the same time, so the answer
// takes one round trip.
async function lastUsedAccount(settings: Promise<DesktopSettingsType>, all: Promise<Account[]>): Promise<LastUsedAccount> {
  const selected = early<number | null>('get_selected_account_id') ?? BackendRemote.rpc.getSelectedAccountId()
  selected.catch(() => undefined)
  const remembered = (await settings).lastAccount
  const id = remembered !== undefined && remembered !== null ? remembered : await selected
  if (!id) return null
  // forgetting it delays nothing: only the start reads it, and only once
  if (id === remembered) runtime.setDesktopSetting('lastAccount', undefined).catch(error => log.error('forgetting the last account failed', error))
  const info = await all.then(list => list.find(a => a.id === id) ?? null, () => null)
  return { id, info }
}

// the host's script may have asked these before the bundle ran (see the runtimes)
const early = <T>(method: string) => BackendRemote.transport.takeEarly<T>(method)
const allAccounts = () => early<Account[]>('get_all_accounts') ?? BackendRemote.rpc.getAllAccounts()
const configuredOf = (all: Promise<Account[]>) => all.then(list => list.filter(a => a.kind === 'Configured'))
const anyOf = (all: Promise<Account[]>) => all.then(list => list.length > 0)

/** Starts every start-up question; a second call changes nothing. */
export function beginStartup(): void {
  if (answers) return
  const settings = runtime.getDesktopSettings()
  const all = allAccounts()
  const lastAccount = lastUsedAccount(settings, all)
  // the welcome screen's question, whether some account is configured (it decides the way
  // out), answered from the same records: waiting for the account would add a round trip
  const configured = configuredOf(all)
  const started: Required<Answers> = {
    settings,
    locale: marked(loadLanguage()),
    lastAccount: marked(lastAccount),
    configured: marked(configured),
    // when none is to be opened, whether one exists decides between the list and a new one
    anyAccount: marked(anyOf(all)),
    // A core without accounts has the start make one once it knows there is none to open, as
    // the screen controller would, but before the first render rather than after the
    // controller's mount: the core makes it while the first screen renders. The controller
    // takes it in place of adding one.
    firstAccount: Promise.all([all, lastAccount]).then(([list]) => (list.length === 0 ? newAccount() : null), () => null),
  }
  void ThemeManager.refresh(settings)
  // its failure shows where the screen renders
  void started.lastAccount.then(last => (last?.info?.kind === 'Configured' ? loadMainScreen() : null)).catch(() => undefined)
  void started.lastAccount.then(last => {
    if (last?.info?.kind === 'Configured') askChatlist(last.id)
  }, () => undefined)
  // whoever takes an answer sees its failure; none is left unhandled meanwhile
  for (const p of Object.values(started)) p.catch(() => undefined)
  answers = started
}

/** A new account's id with its record (its failure is the taker's). */
export type NewAccount = { id: AccountId; info: Promise<Account> }

/** Adds an account, its device chat told that it has seen the changelog (a new account has
 * nothing to catch up on); its record is asked with that, which changes nothing of it. */
export async function newAccount(): Promise<NewAccount> {
  const id = await BackendRemote.rpc.addAccount()
  const info = BackendRemote.rpc.getAccountInfo(id)
  info.catch(() => undefined)
  await BackendRemote.rpc.addDeviceMessage(id, CHANGELOG_LABEL, null)
  return { id, info }
}

// An answer that has arrived can be read at once, so a screen renders with it in its first pass.
type Marked<T> = Promise<T> & { arrived?: { value: T } }
function marked<T>(answer: Promise<T>): Promise<T> {
  answer.then(value => ((answer as Marked<T>).arrived = { value }), () => undefined)
  return answer
}

/** The value of a start-up answer that has already arrived; else undefined. */
export function arrived<T>(answer: Promise<T>): T | undefined {
  return (answer as Marked<T>).arrived?.value
}

// Each answer serves its first taker; a later one (a remounted wrapper, say) asks afresh, as
// the settings may have changed since.
function take<K extends keyof Answers>(key: K, ask: () => NonNullable<Answers[K]>): NonNullable<Answers[K]> {
  beginStartup()
  const answer = answers![key]
  answers![key] = undefined
  return (answer ?? ask()) as NonNullable<Answers[K]>
}

// The main screen's chat ids, asked with the main screen's code, and the rows of the first
// of them. A change of the list after the question drops the ids, a change of the list or of
// any row drops the rows: the list then asks for itself.
const FIRST_ROWS = 20
type Held<T> = { accountId: AccountId; answer: Promise<T>; stop: (() => void)[] }
type FirstRows = { ids: number[]; rows: Record<number, ChatListItemFetchResult> }
let chatlist: Held<number[]> | null = null
let firstRows: Held<FirstRows> | null = null

function askChatlist(accountId: AccountId): void {
  const rpc = BackendRemote.rpc
  const ids = marked(rpc.getChatlistEntries(accountId, null, null, null))
  const rows = marked(ids.then(async list => {
    const first = list.slice(0, FIRST_ROWS)
    return { ids: first, rows: first.length ? await rpc.getChatlistItemsByEntries(accountId, first) : {} }
  }))
  for (const p of [ids, rows]) p.catch(() => undefined)
  chatlist = { accountId, answer: ids, stop: [onAVEvent(accountId, 'ChatlistChanged', () => (chatlist = drop(chatlist)))] }
  const dropRows = () => (firstRows = drop(firstRows))
  firstRows = { accountId, answer: rows, stop: [onAVEvent(accountId, 'ChatlistChanged', dropRows), onAVEvent(accountId, 'ChatlistItemChanged', dropRows)] }
}

function drop<T>(held: Held<T> | null): null {
  for (const stop of held?.stop ?? []) stop()
  return null
}

/** The chat ids of the account's default list as the start asked them, once; else null. */
export function takeStartupChatlist(accountId: AccountId): Promise<number[]> | null {
  const taken = chatlist?.accountId === accountId ? chatlist.answer : null
  chatlist = drop(chatlist)
  return taken
}

/** The start's chat ids when they have arrived and are still current, without taking them; else null. */
export function peekStartupChatlist(accountId: AccountId): number[] | null {
  return (chatlist?.accountId === accountId && arrived(chatlist.answer)) || null
}

/** The start's first rows when they have arrived and are still current, without taking them; else null. */
export function peekStartupRows(accountId: AccountId): Record<number, ChatListItemFetchResult> | null {
  return (firstRows?.accountId === accountId && arrived(firstRows.answer)?.rows) || null
}

/** Drops the start's first rows; true when they were still current. */
export function releaseStartupRows(accountId: AccountId): boolean {
  const held = firstRows?.accountId === accountId
  firstRows = drop(firstRows)
  return held
}

/**
 * The rows of `ids` from the start's question, once, when it asked for all of them (else they
 * are asked now); null when the start holds none for the account.
 */
export function takeStartupRows(accountId: AccountId, ids: readonly number[]): Promise<Record<number, ChatListItemFetchResult>> | null {
  const taken = firstRows?.accountId === accountId ? firstRows.answer : null
  firstRows = drop(firstRows)
  if (!taken) return null
  const ask = () => BackendRemote.rpc.getChatlistItemsByEntries(accountId, [...ids])
  return taken.then(
    first => (ids.every(id => first.ids.includes(id)) ? Object.fromEntries(ids.filter(id => first.rows[id]).map(id => [id, first.rows[id]])) : ask()),
    ask,
  )
}

/** Ends the start: answers nobody took are dropped, so a later screen asks afresh. */
export function endStartup(): void {
  if (answers) answers = {}
  BackendRemote.transport.dropEarly()
}

/** The texts of the language the settings name, date locale loaded. */
export const startupLocale = () => take('locale', () => loadLanguage())
/** The account to open first. */
export const startupAccount = () => take('lastAccount', () => lastUsedAccount(runtime.getDesktopSettings(), allAccounts()))
/** Whether the core has any account: the start's records tell it, or else the ids. */
export const startupAnyAccount = () =>
  take('anyAccount', () => anyOf(allAccounts())).catch(() => BackendRemote.rpc.getAllAccountIds().then(ids => ids.length > 0))
/** Whether the start's answers are there and tell of a first start: no account to open and
 * none at all. The welcome screen then renders in the first pass, while the core makes the
 * account (see beginStartup). */
export function firstStartKnown(): boolean {
  return !!answers?.lastAccount && arrived(answers.lastAccount) === null && !!answers.anyAccount && arrived(answers.anyAccount) === false
}
/** The account a start without accounts made (see beginStartup), once; else null. */
export const startupFirstAccount = () => take('firstAccount', () => Promise.resolve(null))
/** The configured accounts. */
export const startupConfiguredAccounts = () => take('configured', () => configuredOf(allAccounts()))
