import { describe, expect, test, vi } from 'vitest'
import { act, renderHook, waitFor } from '@testing-library/react'
import { AccountNotificationStore } from '../src/stores/accountNotifications'
import { SettingsStore } from '../src/stores/settings'
import { Store, useStoreValue } from '../src/stores/store'
import { rememberLastUsedPath } from '../src/stores/lastUsedPath'
import { useFetch, useKeyedCache, usePatchedFetch } from '../src/hooks/useFetch'
import { useDelayedSearch } from '../src/hooks/useDelayedSearch'
import type { BaseAvelin } from '../src/backend/client'
import { DEFAULT_DESKTOP_SETTINGS, toRcConfig } from '../runtime/host-common'

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>(r => (resolve = r))
  return { promise, resolve }
}

describe('store', () => {
  test('reducers run in order, effects see the result, listeners only hear changes', () => {
    const store = new Store({ n: 0 }, 'Test')
    const effects: number[] = []
    const heard: number[] = []
    store.attachReducer((a, s) => (a.type === 'inc' ? { n: s.n + 1 } : s))
    store.attachReducer((a, s) => (a.type === 'inc' ? { n: s.n * 10 } : s))
    store.attachEffect((_a, s) => effects.push(s.n))
    store.subscribe(s => heard.push(s.n))
    store.dispatch({ type: 'inc' })
    store.dispatch({ type: 'noop' })
    store.setState(() => undefined, 'nothing')
    expect([store.getState().n, effects, heard]).toEqual([10, [10, 10], [10]])
  })

  test('a component reading one value renders again only when that value changes', () => {
    const store = new Store({ shown: 1, other: 1 }, 'Test')
    let renders = 0
    const { result } = renderHook(() => (renders++, useStoreValue(store, s => s.shown)))
    const before = renders
    act(() => store.setState(s => ({ ...s, other: 2 }), 'other'))
    expect([result.current, renders - before]).toEqual([1, 0])
    act(() => store.setState(s => ({ ...s, shown: 5 }), 'shown'))
    expect([result.current, renders - before]).toEqual([5, 1])
  })
})

describe('account notification store', () => {
  test('the old "ui.desktop.muted" key moves to "is_muted" in one write, and the value counts', async () => {
    const config: Record<number, Record<string, string | null>> = {
      1: { 'ui.desktop.muted': '1', is_muted: null },
      2: { 'ui.desktop.muted': null, is_muted: '1' },
      3: { 'ui.desktop.muted': null, is_muted: '0' },
    }
    const writes: unknown[] = []
    const client = {
      rpc: {
        getAllAccountIds: async () => [1, 2, 3],
        batchGetConfig: async (id: number, keys: string[]) => Object.fromEntries(keys.map(k => [k, config[id][k] ?? null])),
        batchSetConfig: async (id: number, map: Record<string, string | null>) => {
          writes.push([id, map])
          Object.assign(config[id], map)
        },
      },
    } as unknown as BaseAvelin
    const store = new AccountNotificationStore(client)
    await store.loadSettings()
    expect(writes).toEqual([[1, { 'ui.desktop.muted': null, is_muted: '1' }]])
    expect([1, 2, 3, 4].map(id => store.isAccountMuted(id))).toEqual([true, true, false, false])
    await store.loadSettings()
    expect(writes).toHaveLength(1)
  })
})

describe('settings store', () => {
  function makeStore(selected: { id: number | undefined }) {
    const pending: Record<string, ReturnType<typeof deferred<string>>> = {}
    const client = {
      rpc: {
        batchGetConfig: async () => ({ displayname: 'A' }),
        getContact: async () => ({ id: 1 }),
        getConfig: (_a: number, key: string) => (pending[key] = deferred<string>()).promise,
      },
      on: () => {},
    } as unknown as BaseAvelin
    const rc = toRcConfig({ log_debug: false, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: null, theme_watch: false })
    const store = new SettingsStore({
      client,
      runtime: { getDesktopSettings: async () => DEFAULT_DESKTOP_SETTINGS, setDesktopSetting: async () => {}, getRC_Config: () => rc },
      selectedAccountId: () => selected.id,
    })
    return { store, pending }
  }

  test('load needs a selected account', async () => {
    const { store } = makeStore({ id: undefined })
    await expect(store.load()).rejects.toThrow('can not load settings when no account is selected')
  })

  test('a late loadCoreKey answer after an account switch is dropped', async () => {
    const selected = { id: 1 as number | undefined }
    const { store, pending } = makeStore(selected)
    await store.load()
    const late = store.loadCoreKey(1, 'displayname')
    // switch: clear and load the second account before the answer arrives
    store.clear()
    selected.id = 2
    await store.load()
    pending.displayname.resolve('stale name from account 1')
    await late
    expect(store.getState()).toMatchObject({ accountId: 2, settings: { displayname: 'A' } })
  })

  test.each([
    ['AccountsItemChanged', {}],
    ['SelfavatarChanged', {}],
    ['ConfigSynced', { key: 'selfavatar' }],
    ['ConfigSynced', { key: 'displayname' }],
  ])('%s %o while the settings load is taken once they are loaded', async (kind, event) => {
    // the first login: the own key (and with it the picture's colour) is made while the
    // store is loading, and the only word of it comes before the load has an answer
    const handlers = new Map<string, (accountId: number, event: object) => void>()
    const contacts = [deferred<object>(), deferred<object>()]
    let contactReads = 0
    const names = ['old name', 'new name']
    let nameReads = 0
    const client = {
      rpc: {
        batchGetConfig: async () => ({ displayname: names[nameReads++] }),
        getContact: () => contacts[contactReads++].promise,
        getConfig: async () => names[nameReads++],
      },
      on: (name: string, handler: (accountId: number, event: object) => void) => handlers.set(name, handler),
    } as unknown as BaseAvelin
    const rc = toRcConfig({ log_debug: false, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: null, theme_watch: false })
    const store = new SettingsStore({
      client,
      runtime: { getDesktopSettings: async () => DEFAULT_DESKTOP_SETTINGS, setDesktopSetting: async () => {}, getRC_Config: () => rc },
      selectedAccountId: () => 1,
    })
    store.subscribeToEvents()
    const loaded = store.load()
    await Promise.resolve()
    handlers.get(kind)!(1, event)
    contacts[0].resolve({ id: 1, color: '#808080' })
    await loaded
    contacts[1]?.resolve({ id: 1, color: '#2a7f62' })
    const selfChanged = kind !== 'ConfigSynced' || (event as { key: string }).key === 'selfavatar'
    await vi.waitFor(() =>
      expect(store.getState()).toMatchObject(
        selfChanged ? { selfContact: { color: '#2a7f62' } } : { settings: { displayname: 'new name' } },
      ),
    )
  })

  test('keys outside the fourteen and other accounts are not read', async () => {
    const { store, pending } = makeStore({ id: 1 })
    await store.load()
    await store.loadCoreKey(1, 'ui.lastchatid')
    await store.loadCoreKey(2, 'displayname')
    expect(pending).toEqual({})
  })
})

describe('desktop settings through the store', () => {
  test.each([
    [false, ['setDesktopSetting syncAllAccounts false', 'stop_io_for_all_accounts', 'start_io 3', 'badge']],
    [true, ['setDesktopSetting syncAllAccounts true', 'start_io_for_all_accounts', 'start_io 3', 'badge']],
  ])('syncAllAccounts %s keeps the selected account running', async (value, expected) => {
    const calls: string[] = []
    const client = {
      rpc: {
        batchGetConfig: async () => ({}),
        getContact: async () => ({ id: 1 }),
        startIoForAllAccounts: async () => void calls.push('start_io_for_all_accounts'),
        stopIoForAllAccounts: async () => void calls.push('stop_io_for_all_accounts'),
        startIo: async (id: number) => void calls.push(`start_io ${id}`),
      },
    } as unknown as BaseAvelin
    const rc = toRcConfig({ log_debug: false, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: null, theme_watch: false })
    const store = new SettingsStore({
      client,
      runtime: {
        getDesktopSettings: async () => DEFAULT_DESKTOP_SETTINGS,
        setDesktopSetting: async (k, v) => void calls.push(`setDesktopSetting ${k} ${v}`),
        getRC_Config: () => rc,
      },
      selectedAccountId: () => 3,
      afterSyncAllAccounts: () => calls.push('badge'),
    })
    await store.load()
    await store.setDesktopSetting('syncAllAccounts', value)
    expect(calls).toEqual(expected)
    expect(store.getState()?.desktopSettings.syncAllAccounts).toBe(value)
  })

  test('a failing setting leaves the local copy unchanged', async () => {
    const rc = toRcConfig({ log_debug: false, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: null, theme_watch: false })
    const store = new SettingsStore({
      client: { rpc: { batchGetConfig: async () => ({}), getContact: async () => ({ id: 1 }) } } as unknown as BaseAvelin,
      runtime: {
        getDesktopSettings: async () => DEFAULT_DESKTOP_SETTINGS,
        setDesktopSetting: async () => {
          throw new Error('disk full')
        },
        getRC_Config: () => rc,
      },
      selectedAccountId: () => 1,
    })
    await store.load()
    await store.setDesktopSetting('enterKeySends', true)
    expect(store.getState()?.desktopSettings.enterKeySends).toBe(false)
  })
})

describe('remembered folders', () => {
  test('a folder equal to the default is not stored; others are offered next time', async () => {
    const storage = new Map<string, string>()
    const s = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v) } as Storage
    const appPath = async (name: string) => `/home/u/${name}`
    const first = await rememberLastUsedPath('last_directory:backup', appPath, s)
    expect(first.defaultPath).toBe('/home/u/downloads')
    first.setLastPath('/home/u/downloads')
    expect(storage.size).toBe(0)
    first.setLastPath('/mnt/usb')
    expect((await rememberLastUsedPath('last_directory:backup', appPath, s)).defaultPath).toBe('/mnt/usb')
    expect((await rememberLastUsedPath('last_directory:profile_image', appPath, s)).defaultPath).toBe('/home/u/pictures')
  })
})

describe('useFetch', () => {
  test('a late answer of an earlier fetch never replaces the newer one', async () => {
    const answers: Record<string, ReturnType<typeof deferred<string>>> = {}
    const fn = (arg: string) => (answers[arg] = deferred<string>()).promise
    const { result, rerender } = renderHook(({ arg }) => useFetch(fn, [arg]), { initialProps: { arg: 'a' } })
    expect(result.current?.loading).toBe(true)
    rerender({ arg: 'b' })
    await act(async () => answers.b.resolve('B'))
    await waitFor(() => expect(result.current?.result).toEqual({ ok: true, value: 'B' }))
    await act(async () => answers.a.resolve('A'))
    expect(result.current?.result).toEqual({ ok: true, value: 'B' })
    expect(result.current?.loading).toBe(false)
  })

  test('while refetching the previous outcome lingers; errors are stored; null args fetch nothing', async () => {
    let n = 0
    const fn = async () => {
      n++
      if (n === 2) throw new Error('second fails')
      return n
    }
    const { result } = renderHook(() => useFetch(fn, []))
    await waitFor(() => expect(result.current?.result).toEqual({ ok: true, value: 1 }))
    act(() => result.current!.refresh())
    expect(result.current?.loading).toBe(true)
    expect(result.current?.lingeringResult).toEqual({ ok: true, value: 1 })
    await waitFor(() => expect(result.current?.result?.ok).toBe(false))
    const none = renderHook(() => useFetch(fn, null))
    expect(none.result.current).toBeNull()
  })
  test('with a delay, new inputs are read once they stay; a change meanwhile cancels the read, a refresh reads at once', async () => {
    vi.useFakeTimers()
    try {
      const asked: string[] = []
      const fn = async (arg: string) => (asked.push(arg), arg.toUpperCase())
      const { result, rerender } = renderHook(({ arg }) => useFetch(fn, [arg], { delay: 100 }), { initialProps: { arg: 'a' } })
      act(() => vi.advanceTimersByTime(60))
      rerender({ arg: 'ab' })
      act(() => vi.advanceTimersByTime(99))
      expect(asked).toEqual([])
      await act(async () => void vi.advanceTimersByTime(1))
      expect(asked).toEqual(['ab'])
      expect(result.current?.result).toEqual({ ok: true, value: 'AB' })
      act(() => result.current!.refresh())
      expect(asked).toEqual(['ab', 'ab'])
    } finally {
      vi.useRealTimers()
    }
  })
})

type Row = { id: number; v: string }
// '1b' is row 1 as of state b
const rows = (...list: string[]) => list.map(v => ({ id: Number(v[0]), v }))
const replaceRows = (list: Row[], got: Row[]) => list.map(r => got.find(g => g.id === r.id) ?? r)
function settable<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: Error) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

describe('usePatchedFetch', () => {
  function setup() {
    const reads: ReturnType<typeof settable<Row[]>>[] = []
    const patches: ReturnType<typeof settable<Row[]>>[] = []
    const read = (_key: string) => (reads[reads.length] = settable<Row[]>()).promise
    const hook = renderHook(({ key }) => usePatchedFetch(read, [key]), { initialProps: { key: 'k' } })
    const run = async (step: Step) => {
      if (step[0] === 'patch') {
        const got = (patches[patches.length] = settable<Row[]>())
        act(() => hook.result.current.patch(got.promise, replaceRows))
      } else if (step[0] === 'refresh') act(() => hook.result.current.refresh())
      else if (step[0] === 'read') await act(async () => reads[step[1]].resolve(rows(...step[2])))
      else await act(async () => patches[step[1]].resolve(rows(...step[2])))
    }
    return { reads, hook, run, shown: () => hook.result.current.value?.map(r => r.v) }
  }
  type Step = ['patch'] | ['refresh'] | ['read' | 'patched', number, string[]]

  test.each<{ name: string; steps: Step[]; end: string[] }>([
    {
      name: 'a full read begun before a patch keeps the patch when it answers later',
      steps: [['patch'], ['patched', 0, ['1b']], ['read', 0, ['1a', '2a']]],
      end: ['1b', '2a'],
    },
    {
      name: 'a patch begun before a full read that has answered is dropped',
      steps: [['read', 0, ['1a', '2a']], ['patch'], ['refresh'], ['read', 1, ['1c', '2c']], ['patched', 0, ['1b']]],
      end: ['1c', '2c'],
    },
    {
      name: 'a patch begun before a full read still on its way is not carried over onto it',
      steps: [['read', 0, ['1a', '2a']], ['patch'], ['refresh'], ['patched', 0, ['1b']], ['read', 1, ['1c', '2c']]],
      end: ['1c', '2c'],
    },
    {
      name: 'a late full read of an earlier start is dropped, the patches kept on the newer',
      steps: [['refresh'], ['patch'], ['read', 1, ['1a', '2a']], ['patched', 0, ['2b']], ['read', 0, ['1z', '2z']]],
      end: ['1a', '2b'],
    },
    {
      name: 'of two patches the one begun later wins in either order of answers',
      steps: [['read', 0, ['1a', '2a']], ['patch'], ['patch'], ['patched', 1, ['1c']], ['patched', 0, ['1b', '2b']]],
      end: ['1c', '2b'],
    },
  ])('$name', async ({ steps, end }) => {
    const { hook, run, shown } = setup()
    for (const step of steps) await run(step)
    expect(shown()).toEqual(end)
    expect(hook.result.current.loading).toBe(false)
  })

  test('a read for new inputs loads while the rows stay; when it fails they stay and it no longer loads', async () => {
    const { reads, hook, run, shown } = setup()
    await run(['read', 0, ['1a']])
    hook.rerender({ key: 'other' })
    expect(hook.result.current.loading).toBe(true)
    expect(shown()).toEqual(['1a'])
    await act(async () => reads[1].reject(new Error('gone')))
    expect(hook.result.current.loading).toBe(false)
    expect(shown()).toEqual(['1a'])
  })
})

describe('useKeyedCache', () => {
  function setup() {
    const loads: { ids: number[]; answer: ReturnType<typeof settable<Record<number, string>>> }[] = []
    const load = (ids: number[]) => {
      const answer = settable<Record<number, string>>()
      loads.push({ ids, answer })
      return answer.promise
    }
    const hook = renderHook(({ account }) => useKeyedCache(load, account), { initialProps: { account: 1 } })
    const answer = (n: number, suffix: string) => act(async () => loads[n].answer.resolve(Object.fromEntries(loads[n].ids.map(id => [id, `${id}${suffix}`]))))
    const shown = () => Object.fromEntries(hook.result.current.records)
    return { loads, hook, answer, shown }
  }

  test('ids cached or on their way are not asked for again; a failed load is asked again', async () => {
    const { loads, hook, answer, shown } = setup()
    void act(() => void hook.result.current.loadMissing([1, 2, -3]))
    void act(() => void hook.result.current.loadMissing([2, 3]))
    expect(loads.map(l => l.ids)).toEqual([[1, 2], [3]])
    await answer(0, 'a')
    await act(async () => loads[1].answer.reject(new Error('busy')))
    expect(shown()).toEqual({ 1: '1a', 2: '2a' })
    expect([hook.result.current.isCached(1), hook.result.current.isLoading(3)]).toEqual([true, false])
    void act(() => void hook.result.current.loadMissing([1, 2, 3]))
    expect(loads.map(l => l.ids)).toEqual([[1, 2], [3], [3]])
  })

  test.each([
    { name: 'a reset', drop: (h: ReturnType<typeof setup>['hook']) => act(() => h.result.current.reset()), kept: {} },
    { name: 'a change of account', drop: (h: ReturnType<typeof setup>['hook']) => h.rerender({ account: 2 }), kept: {} },
    { name: 'forgetting one id', drop: (h: ReturnType<typeof setup>['hook']) => act(() => h.result.current.forget(2)), kept: { 1: '1a' } },
  ])('an answer on its way at $name does not land; the ids dropped are asked for again', async ({ drop, kept }) => {
    const { loads, hook, answer, shown } = setup()
    void act(() => void hook.result.current.loadMissing([1, 2]))
    drop(hook)
    await answer(0, 'a')
    expect(shown()).toEqual(kept)
    void act(() => void hook.result.current.loadMissing([1, 2]))
    expect(loads.at(-1)!.ids).toEqual(Object.keys(kept).length ? [2] : [1, 2])
    await answer(1, 'b')
    expect(shown()).toEqual({ ...kept, ...Object.fromEntries(loads[1].ids.map(id => [id, `${id}b`])) })
  })
})

describe('useDelayedSearch', () => {
  test('the first text is asked at once, later ones once typing pauses; an older answer and an empty text leave no ids', async () => {
    vi.useFakeTimers()
    try {
      const asked: string[] = []
      const answers: Record<string, ReturnType<typeof deferred<number[]>>> = {}
      const asks: Record<string, () => Promise<number[]>> = {}
      for (const q of ['a', 'ab', 'abc']) {
        asks[q] = () => {
          asked.push(q)
          return (answers[q] = deferred<number[]>()).promise
        }
      }
      let rerun: (() => void) | null = null
      const rerunOn = (run: () => void) => {
        rerun = run
        return () => (rerun = null)
      }
      const { result, rerender } = renderHook(({ q }) => useDelayedSearch(q ? asks[q] : null, 100, 'search failed', rerunOn), { initialProps: { q: 'a' } })
      act(() => vi.advanceTimersByTime(0))
      expect(asked).toEqual(['a'])
      rerender({ q: 'ab' })
      act(() => vi.advanceTimersByTime(50))
      rerender({ q: 'abc' })
      act(() => vi.advanceTimersByTime(99))
      expect(asked).toEqual(['a'])
      act(() => vi.advanceTimersByTime(1))
      expect(asked).toEqual(['a', 'abc'])
      await act(async () => answers.abc.resolve([3]))
      await act(async () => answers.a.resolve([1]))
      expect(result.current).toEqual([3])
      // the callback asks again without a wait
      act(() => rerun!())
      expect(asked).toEqual(['a', 'abc', 'abc'])
      rerender({ q: '' })
      expect(result.current).toEqual([])
      expect(rerun).toBeNull()
    } finally {
      vi.useRealTimers()
    }
  })
})
