import { beforeEach, describe, expect, test, vi } from 'vitest'
import type { Account } from '../src/backend/generated'
import { DEFAULT_DESKTOP_SETTINGS } from '../runtime/host-common'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const calls: string[] = []
const listeners = new Map<string, Set<() => void>>()
const emit = (key: string) => [...(listeners.get(key) ?? [])].forEach(l => l())
const listening = () => [...listeners.values()].reduce((n, set) => n + set.size, 0)
const answers = {
  settings: deferred<typeof DEFAULT_DESKTOP_SETTINGS>(),
  selected: deferred<number | null>(),
  all: deferred<Account[]>(),
  chatlist: deferred<number[]>(),
  rows: deferred<Record<number, unknown>>(),
  added: deferred<number>(),
}
const rpc = {
  getSelectedAccountId: () => (calls.push('get_selected_account_id'), answers.selected.promise),
  getAllAccounts: () => (calls.push('get_all_accounts'), answers.all.promise),
  addAccount: () => (calls.push('add_account'), answers.added.promise),
  getAccountInfo: async (id: number) => (calls.push(`get_account_info ${id}`), { kind: 'Unconfigured', id }),
  addDeviceMessage: async (id: number, label: string, message: unknown) => calls.push(`add_device_message ${id} ${label} ${String(message)}`),
  getAllAccountIds: async () => (calls.push('get_all_account_ids'), [5]),
  getChatlistEntries: (id: number) => (calls.push(`get_chatlist_entries ${id}`), answers.chatlist.promise),
  getChatlistItemsByEntries: (id: number, ids: number[]) => (calls.push(`get_chatlist_items_by_entries ${id} ${ids.join(',')}`), answers.rows.promise),
}
// the answers the host's script asked before the bundle ran
const early = new Map<string, Promise<unknown>>()
const transport = {
  takeEarly: (method: string) => {
    const answer = early.get(method)
    early.delete(method)
    return answer
  },
  dropEarly: () => early.clear(),
}
vi.mock('../src/backend-com', () => ({
  BackendRemote: { rpc, transport },
  onAVEvent: (id: number, kind: string, l: () => void) => {
    const key = `${id} ${kind}`
    if (!listeners.has(key)) listeners.set(key, new Set())
    listeners.get(key)!.add(l)
    return () => listeners.get(key)!.delete(l)
  },
}))
vi.mock('../src/ThemeManager', () => ({ ThemeManager: { refresh: async () => calls.push('theme') } }))
vi.mock('../src/main-screen/load', () => ({ loadMainScreen: async () => calls.push('main screen code') }))
vi.mock('../runtime/runtime', () => ({
  runtime: {
    getDesktopSettings: () => (calls.push('settings'), answers.settings.promise),
    setDesktopSetting: async (key: string, value: unknown) => calls.push(`set ${key}=${String(value)}`),
    // without a locale the host answers the stored one
    getLocaleData: async (locale?: string) => (calls.push(`locale ${locale ?? 'stored'}`), { locale: locale ?? 'de', messages: {}, dir: 'ltr' }),
  },
}))

const configured: Account = { kind: 'Configured', id: 3, displayName: null, addr: 'a@example.org', profileImage: null, color: '#000', privateTag: null }
const other: Account = { ...configured, id: 7, addr: 'b@example.org' }
const flush = () => new Promise(r => setTimeout(r, 0))

// each test starts the start anew
beforeEach(() => {
  vi.resetModules()
  calls.length = 0
  listeners.clear()
  early.clear()
  for (const key of Object.keys(answers) as (keyof typeof answers)[]) (answers as Record<string, unknown>)[key] = deferred()
})
const load = () => import('../src/startup')

describe('start-up questions', () => {
  test('asked together: nothing waits for the settings but the choice of the account', async () => {
    const s = await load()
    s.beginStartup()
    expect(calls).toEqual(['settings', 'get_all_accounts', 'get_selected_account_id', 'locale stored', 'theme'])
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    answers.selected.resolve(3)
    answers.all.resolve([configured, other])
    expect(await s.startupAccount()).toEqual({ id: 3, info: configured })
    expect((await s.startupLocale()).locale).toBe('de')
    expect(await s.startupConfiguredAccounts()).toEqual([configured, other])
    expect(calls).toEqual(expect.arrayContaining(['main screen code', 'get_chatlist_entries 3']))
    expect(calls.filter(c => c === 'get_all_accounts')).toHaveLength(1)
  })

  test.each([
    ['a remembered account wins and is forgotten', 7, 3, { id: 7, info: other }, ['set lastAccount=undefined']],
    ['none remembered: the core’s selected one', null, 3, { id: 3, info: configured }, []],
    ['none at all', null, 0, null, []],
  ])('%s', async (_name, remembered, selected, expected, asked) => {
    const s = await load()
    s.beginStartup()
    answers.settings.resolve({ ...DEFAULT_DESKTOP_SETTINGS, lastAccount: remembered ?? undefined })
    answers.selected.resolve(selected)
    answers.all.resolve([configured, other])
    expect(await s.startupAccount()).toEqual(expected)
    for (const call of asked) expect(calls).toContain(call)
    if (!remembered) expect(calls.some(c => c.startsWith('set lastAccount'))).toBe(false)
  })

  test.each([
    ['not among the accounts', () => answers.all.resolve([other])],
    ['the accounts not readable', () => answers.all.reject(new Error('no accounts'))],
  ])('an account that is gone comes back without a record: %s', async (_name, answer) => {
    const s = await load()
    s.beginStartup()
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    answers.selected.resolve(3)
    answer()
    expect(await s.startupAccount()).toEqual({ id: 3, info: null })
    expect(calls).not.toContain('main screen code')
  })

  test.each([
    ['no records: none', () => answers.all.resolve([]), false, ['get_all_accounts']],
    ['an unconfigured record', () => answers.all.resolve([{ kind: 'Unconfigured', id: 5 }]), true, ['get_all_accounts']],
    ['the records not readable: the ids tell', () => answers.all.reject(new Error('no accounts')), true, ['get_all_accounts', 'get_all_account_ids']],
  ])('whether any account exists, with nothing to open: %s', async (_name, answer, expected, asked) => {
    const s = await load()
    s.beginStartup()
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    answers.selected.resolve(0)
    answer()
    expect(await s.startupAccount()).toBe(null)
    expect(await s.startupAnyAccount()).toBe(expected)
    // the records asked with the start answer it: no question of its own unless they failed
    expect(calls.filter(c => c === 'get_all_accounts' || c === 'get_all_account_ids')).toEqual(asked)
  })

  test.each([
    ['no accounts, none remembered: known', 0, [], true],
    ['an account exists', 0, [{ kind: 'Unconfigured', id: 5 }], false],
    ['an account to open', 3, [configured], false],
  ])('a first start known from the answers: %s', async (_name, selected, all, expected) => {
    const s = await load()
    s.beginStartup()
    // not before the answers are there
    expect(s.firstStartKnown()).toBe(false)
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    answers.selected.resolve(selected)
    answers.all.resolve(all as Account[])
    await flush()
    expect(s.firstStartKnown()).toBe(expected)
    // taken by the controller's start: no longer told
    await s.startupAccount()
    expect(s.firstStartKnown()).toBe(false)
  })

  test("the host's early answers serve the start once; later askers ask the core", async () => {
    early.set('get_all_accounts', Promise.resolve([configured]))
    early.set('get_selected_account_id', Promise.resolve(3))
    const s = await load()
    s.beginStartup()
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    expect(await s.startupAccount()).toEqual({ id: 3, info: configured })
    const core = () => calls.filter(c => c === 'get_all_accounts' || c === 'get_selected_account_id')
    expect(core()).toEqual([])
    answers.selected.resolve(3)
    answers.all.resolve([other])
    expect(await s.startupAccount()).toEqual({ id: 3, info: null })
    expect(core()).toEqual(['get_all_accounts', 'get_selected_account_id'])
  })

  test.each([
    ['no accounts: made once nothing is to be opened', [], null, 9],
    ['no accounts, a remembered one gone: made', [], 4, 9],
    ['accounts: none made', [configured], null, null],
    ['an account to open: none made', [configured], 3, null],
  ])('the first account: %s', async (_name, all, remembered, expected) => {
    const s = await load()
    s.beginStartup()
    answers.all.resolve(all)
    answers.selected.resolve(null)
    await flush()
    // the choice waits for the settings; so does the new account
    expect(calls).not.toContain('add_account')
    answers.settings.resolve({ ...DEFAULT_DESKTOP_SETTINGS, lastAccount: remembered ?? undefined })
    answers.added.resolve(9)
    const made = await s.startupFirstAccount()
    expect(made?.id ?? null).toBe(expected)
    if (made) expect(await made.info).toEqual({ kind: 'Unconfigured', id: 9 })
    // the record and the device chat's changelog label, asked together once it is there
    const made9 = ['add_account', 'get_account_info 9', 'add_device_message 9 changelog-version-2.3.0 null']
    expect(calls.filter(c => /^(add_|get_account_info)/.test(c))).toEqual(expected === null ? [] : made9)
    // taken once: a later new account is the controller's own
    expect(await s.startupFirstAccount()).toBe(null)
  })

  test('a first account the core fails to make is the taker\'s failure', async () => {
    const s = await load()
    s.beginStartup()
    answers.all.resolve([])
    answers.selected.resolve(null)
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    answers.added.reject(new Error('disk full'))
    await flush()
    await expect(s.startupFirstAccount()).rejects.toThrow('disk full')
  })

  test('each answer serves its first taker; a second one asks afresh', async () => {
    const s = await load()
    s.beginStartup()
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    answers.selected.resolve(3)
    answers.all.resolve([{ kind: 'Unconfigured', id: 3 }])
    await s.startupConfiguredAccounts()
    await s.startupLocale()
    const asked = () => calls.filter(c => c === 'get_all_accounts' || c === 'locale stored')
    expect(asked()).toEqual(['get_all_accounts', 'locale stored'])
    await s.startupConfiguredAccounts()
    await s.startupLocale()
    expect(asked()).toEqual(['get_all_accounts', 'locale stored', 'get_all_accounts', 'locale stored'])
  })
})

describe('the chat ids asked with the main screen', () => {
  async function started() {
    const s = await load()
    s.beginStartup()
    answers.settings.resolve(DEFAULT_DESKTOP_SETTINGS)
    answers.selected.resolve(3)
    answers.all.resolve([configured])
    await s.startupAccount()
    await flush()
    return s
  }

  test("another account's list takes nothing, and the answer is then gone", async () => {
    const s = await started()
    answers.chatlist.resolve([10, 11])
    expect(s.takeStartupChatlist(4)).toBeNull()
    expect(s.takeStartupChatlist(3)).toBeNull()
  })

  test('the right account takes the answer, and only once', async () => {
    const s = await started()
    answers.chatlist.resolve([10, 11])
    expect(await s.takeStartupChatlist(3)).toEqual([10, 11])
    expect(s.takeStartupChatlist(3)).toBeNull()
  })

  test('a change of the list after the question drops the answer', async () => {
    const s = await started()
    emit('3 ChatlistChanged')
    answers.chatlist.resolve([10, 11])
    expect(s.takeStartupChatlist(3)).toBeNull()
    expect(s.takeStartupRows(3, [10])).toBeNull()
    expect(listening()).toBe(0)
  })

  test('the first rows: asked once the ids are in, served for a subset, else asked anew', async () => {
    const s = await started()
    answers.chatlist.resolve([10, 11, 12])
    await flush()
    expect(calls).toContain('get_chatlist_items_by_entries 3 10,11,12')
    answers.rows.resolve({ 10: 'row 10', 11: 'row 11', 12: 'row 12' })
    expect(await s.takeStartupRows(3, [11, 10])).toEqual({ 10: 'row 10', 11: 'row 11' })
    expect(s.takeStartupRows(3, [10])).toBeNull()
    expect(listening()).toBe(1) // the ids' listener, until they are taken
  })

  test('rows the start did not ask for are asked anew', async () => {
    const s = await started()
    answers.chatlist.resolve([10, 11])
    await flush()
    answers.rows.resolve({ 10: 'old row' })
    await s.takeStartupRows(3, [10, 99])
    expect(calls.at(-1)).toBe('get_chatlist_items_by_entries 3 10,99')
  })

  test('answers that have arrived can be read before they are taken, and only while current', async () => {
    const s = await started()
    expect(s.peekStartupChatlist(3)).toBeNull()
    answers.chatlist.resolve([10, 11])
    await flush()
    expect(s.peekStartupChatlist(3)).toEqual([10, 11])
    expect(s.peekStartupChatlist(4)).toBeNull()
    expect(s.peekStartupRows(3)).toBeNull()
    answers.rows.resolve({ 10: 'row 10', 11: 'row 11' })
    await flush()
    expect(s.peekStartupRows(3)).toEqual({ 10: 'row 10', 11: 'row 11' })
    // reading takes nothing
    expect(await s.takeStartupChatlist(3)).toEqual([10, 11])
    expect(s.releaseStartupRows(3)).toBe(true)
    expect(s.peekStartupRows(3)).toBeNull()
    expect(listening()).toBe(0)
  })

  test('a change before the list releases its first rows shows as their loss', async () => {
    const s = await started()
    answers.chatlist.resolve([10])
    await flush()
    answers.rows.resolve({ 10: 'row 10' })
    await flush()
    expect(s.peekStartupRows(3)).not.toBeNull()
    emit('3 ChatlistItemChanged')
    expect(s.peekStartupRows(3)).toBeNull()
    expect(s.releaseStartupRows(3)).toBe(false)
  })

  test('a changed row drops the rows, not the ids', async () => {
    const s = await started()
    answers.chatlist.resolve([10])
    await flush()
    emit('3 ChatlistItemChanged')
    expect(s.takeStartupRows(3, [10])).toBeNull()
    expect(await s.takeStartupChatlist(3)).toEqual([10])
  })
})
