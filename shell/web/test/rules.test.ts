import { describe, expect, test, vi } from 'vitest'
import { applyLoginField, defaultCredentials } from '../src/components/LoginForm/rules'
import { MultiselectState } from '../src/hooks/multiselect'
import { reorderAccounts, dropPosition } from '../src/hooks/accountOrder'
import { avatarInitial, coalesced, TakeOnce, throttle, truncateText } from '../shared/util'
import { mouseEventToPosition, nextMenuIndex, placeMenu, placePopup, placeSubmenu } from '../src/components/ContextMenu/placement'
import { rovingTarget } from '../src/components/RovingTabindex'
import { progressPercent } from '../src/components/FormControls'

describe('login fields', () => {
  test.each([
    ['imapPort', '993', 993],
    ['imapPort', '', null],
    ['smtpPort', '0', 0],
    ['password', '', ''],
    ['addr', '', ''],
    ['imapServer', '', null],
    ['imapServer', 'imap.example.org', 'imap.example.org'],
    ['certificateChecks', 'acceptInvalidCertificates', 'acceptInvalidCertificates'],
  ])('%s = %j → %j', (id, value, expected) => {
    const next = applyLoginField(defaultCredentials(), id, value)!
    expect(next[id as keyof typeof next]).toBe(expected)
  })

  test('typing and deleting a port leaves null; unknown ids are refused; other fields are kept', () => {
    const start = { ...defaultCredentials(), addr: 'a@b' }
    const typed = applyLoginField(start, 'imapPort', '143')!
    expect(applyLoginField(typed, 'imapPort', '')!).toEqual(start)
    expect(applyLoginField(start, 'evil', 'x')).toBeNull()
  })
})

describe('multiselect', () => {
  const items = [1, 2, 3, 4, 5, 6]
  const none = { shift: false, ctrl: false, meta: false }
  test('plain, shift and ctrl clicks', () => {
    const m = new MultiselectState<number>()
    let r = m.click(items, new Set(), 2, none)
    expect([[...r.selection], r.skip]).toEqual([[2], false])
    r = m.click(items, r.selection, 5, { ...none, shift: true })
    expect([[...r.selection], r.skip]).toEqual([[2, 3, 4, 5], true])
    r = m.click(items, r.selection, 3, { ...none, shift: true })
    expect([...r.selection]).toEqual([2, 3])
    r = m.click(items, r.selection, 6, { ...none, ctrl: true })
    expect([[...r.selection].sort(), r.skip]).toEqual([[2, 3, 6], true])
    r = m.click(items, r.selection, 6, { ...none, meta: true })
    expect([...r.selection].sort()).toEqual([2, 3])
  })

  test('focus follows only with shift; a vanished anchor or target selects the anchor alone', () => {
    const log = { error: vi.fn() }
    const m = new MultiselectState<number>(log)
    expect(m.focus(items, new Set(), 4, false)).toBeNull()
    expect([...m.focus(items, new Set(), 4, true)!]).toEqual([4])
    expect([...m.focus(items, new Set(), 1, true)!]).toEqual([1, 2, 3, 4])
    expect([...m.focus([1, 2], new Set(), 1, true)!]).toEqual([4])
    expect([...m.focus(items, new Set(), 99, true)!]).toEqual([4])
    expect(log.error).toHaveBeenCalledTimes(1)
  })
})

describe('account reordering', () => {
  test.each([
    [[1, 2, 3], 2, { index: 2, position: 'bottom' }, [1, 3, 2]],
    [[1, 2, 3], 2, { index: 1, position: 'bottom' }, [1, 3, 2]],
    [[1, 2, 3], 2, { index: 1, position: 'top' }, [1, 2, 3]],
    [[1, 2, 3], 3, { index: 0, position: 'top' }, [3, 1, 2]],
    [[1, 2, 3], 1, { index: 2, position: 'top' }, [2, 1, 3]],
    [[1, 2, 3], 1, { index: 0, position: 'top' }, null],
    [[1, 2, 3], 3, { index: 2, position: 'bottom' }, null],
    [[1, 2, 3], 9, { index: 0, position: 'top' }, null],
  ] as const)('%j drag %i onto %j → %j', (ids, dragged, drop, expected) => {
    expect(reorderAccounts(ids, dragged, drop)).toEqual(expected)
  })
  test('the pointer above the middle of an entry means top', () => {
    expect(dropPosition(109, { top: 100, height: 20 })).toBe('top')
    expect(dropPosition(110, { top: 100, height: 20 })).toBe('bottom')
  })
})

describe('text helpers', () => {
  test.each([
    ['Alice', undefined, 'A'],
    ['', 'émile@example.org', 'É'],
    ['', '', ''],
    ['👩‍👩‍👧 family', undefined, '👩‍👩‍👧'],
    ['🇩🇪 Berlin', undefined, '🇩🇪'],
    ['ǆemal', undefined, 'Ǆ'],
    // what is not seen does not make the initial
    ['\u200bzoe', undefined, 'Z'],
    ['\u202ebob', undefined, 'B'],
    ['\u0007Bob', undefined, 'B'],
    ['\u0000\u001f\ufeff 7 dwarfs', undefined, '7'],
    ['\u2067\u200d\u0301😀 x', undefined, '😀'],
    ['\u00a0\u3000\t\u2028Ärger', undefined, 'Ä'],
    ['\u200b\u202e ', 'émile@example.org', 'É'],
    ['\u200b', '\u200e', ''],
  ])('avatarInitial(%j, %j) = %j', (name, address, initial) => expect(avatarInitial(name, address)).toBe(initial))

  test('truncateText counts characters, not code units', () => {
    expect(truncateText('abcdef', 3)).toBe('abc…')
    expect(truncateText('abc', 3)).toBe('abc')
    expect(truncateText('😀😀😀😀', 2)).toBe('😀😀…')
  })

  test('progress bar percentage', () => {
    expect([progressPercent(500), progressPercent(undefined), progressPercent(5, 10)]).toEqual([50, 0, 50])
  })
})

describe('answers taken once', () => {
  test('each answer serves its first taker; dropped and cleared ones serve none', async () => {
    const early = new TakeOnce<string>()
    early.put('a', Promise.resolve(1))
    early.put('b', Promise.resolve(2))
    early.put('c', Promise.resolve(3))
    await expect(early.take('a')).resolves.toBe(1)
    expect(early.take('a')).toBeUndefined()
    early.drop('b')
    expect(early.take('b')).toBeUndefined()
    expect(early.size).toBe(1)
    early.clear()
    expect([early.take('c'), early.size]).toEqual([undefined, 0])
  })

  test('a failure reaches its taker, and one nobody takes is not unhandled', async () => {
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    const early = new TakeOnce<string>()
    early.put('taken', Promise.reject(new Error('refused')))
    early.put('left', Promise.reject(new Error('gone')))
    await expect(early.take('taken')).rejects.toThrow('refused')
    early.clear()
    await new Promise(r => setTimeout(r, 0))
    process.off('unhandledRejection', unhandled)
    expect(unhandled).not.toHaveBeenCalled()
  })
})

describe('coalesced', () => {
  test('calls during a run make one more run after it, which starts after the last call; a failed run still lets the next go', async () => {
    const runs: { finish: (ok: boolean) => void }[] = []
    const run = coalesced(
      () =>
        new Promise<void>((resolve, reject) => {
          runs.push({ finish: ok => (ok ? resolve() : reject(new Error('failed'))) })
        }),
    )
    run()
    run()
    run()
    expect(runs).toHaveLength(1)
    runs[0].finish(true)
    await vi.waitFor(() => expect(runs).toHaveLength(2))
    run()
    runs[1].finish(true)
    await vi.waitFor(() => expect(runs).toHaveLength(3))
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    runs[2].finish(false)
    await vi.waitFor(() => expect(unhandled).toHaveBeenCalled())
    process.off('unhandledRejection', unhandled)
    run()
    expect(runs).toHaveLength(4)
  })
})

describe('throttle', () => {
  test('first call at once, the last call of a burst after the wait, cancel drops it', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] })
    const calls: number[] = []
    const t = throttle((n: number) => calls.push(n), 2000)
    t(1)
    t(2)
    t(3)
    expect(calls).toEqual([1])
    vi.advanceTimersByTime(1999)
    expect(calls).toEqual([1])
    vi.advanceTimersByTime(1)
    expect(calls).toEqual([1, 3])
    vi.advanceTimersByTime(5000)
    t(4) // long after the last run: next turn
    vi.advanceTimersByTime(0)
    expect(calls).toEqual([1, 3, 4])
    t(5)
    t.cancel()
    vi.advanceTimersByTime(5000)
    expect(calls).toEqual([1, 3, 4])
    vi.useRealTimers()
  })

  test('runs are never less than the wait apart, also from a fraction of a millisecond', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] })
    const runs: number[] = []
    const t = throttle(() => runs.push(performance.now()), 500)
    vi.advanceTimersByTime(0.9)
    t()
    vi.advanceTimersByTime(99.2)
    t()
    vi.advanceTimersByTime(1000)
    expect(runs).toHaveLength(2)
    expect(runs[1] - runs[0]).toBeGreaterThanOrEqual(500)
    vi.useRealTimers()
  })
})

describe('placement of menus and pop-ups', () => {
  const layer = { width: 800, height: 600 }
  test.each([
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 750, y: 100 }, { x: 550, y: 100 }],
    [{ x: 100, y: 550 }, { x: 100, y: 450 }],
    [{ x: 790, y: 590 }, { x: 590, y: 490 }],
  ])('menu at %j opens at %j', (cursor, at) => expect(placeMenu(cursor, { width: 200, height: 100 }, layer)).toEqual(at))

  test.each([
    // fits neither below nor above the cursor: as low as it fits
    [{ x: 100, y: 300 }, { width: 200, height: 358 }, { x: 100, y: 242 }],
    // nor right nor left of it: as far right as it fits
    [{ x: 400, y: 100 }, { width: 500, height: 100 }, { x: 300, y: 100 }],
    // taller than the window: from the top
    [{ x: 100, y: 300 }, { width: 200, height: 700 }, { x: 100, y: 0 }],
  ])('a menu at %j of size %j that fits on neither side opens at %j', (cursor, size, at) => expect(placeMenu(cursor, size, layer)).toEqual(at))

  test('a submenu opens right of its parent, or left when it would leave the window', () => {
    expect(placeSubmenu({ left: 100, right: 300 }, 140, { width: 200, height: 50 }, 800)).toEqual({ x: 300, y: 140 })
    expect(placeSubmenu({ left: 500, right: 700 }, 140, { width: 200, height: 50 }, 800)).toEqual({ x: 300, y: 140 })
  })

  test.each([
    [{ x: 400, y: 300 }, { x: 350, y: 260 }],
    [{ x: 400, y: 10 }, { x: 350, y: 10 }],
    [{ x: 790, y: 300 }, { x: 700, y: 260 }],
    [{ x: 10, y: 300 }, { x: 0, y: 260 }],
    [{ x: 400, y: 590 }, { x: 350, y: 550 }],
  ])('pop-up over %j goes to %j', (point, at) => expect(placePopup(point, { width: 100, height: 40 }, layer)).toEqual(at))

  test('a menu opened from the keyboard opens at the centre of its element', () => {
    const target = { getBoundingClientRect: () => ({ left: 10, top: 20, width: 100, height: 40 }) } as unknown as EventTarget
    expect(mouseEventToPosition({ clientX: 0, clientY: 0, target })).toEqual({ x: 60, y: 40 })
    expect(mouseEventToPosition({ clientX: 5, clientY: 7, target })).toEqual({ x: 5, y: 7 })
  })

  test('menu arrows wrap and skip separators', () => {
    const kinds = ['item', 'separator', 'item', 'item'] as const
    expect(nextMenuIndex([...kinds], 0, 1)).toBe(2)
    expect(nextMenuIndex([...kinds], 3, 1)).toBe(0)
    expect(nextMenuIndex([...kinds], 0, -1)).toBe(3)
    expect(nextMenuIndex([...kinds], 2, -1)).toBe(0)
  })
})

describe('roving tab index keys', () => {
  const els = ['a', 'b', 'c']
  test.each([
    ['vertical', 'b', 'ArrowDown', 'c'],
    ['vertical', 'c', 'ArrowDown', null],
    ['vertical', 'a', 'ArrowUp', null],
    ['vertical', 'b', 'Home', 'a'],
    ['vertical', 'a', 'End', 'c'],
    ['vertical', 'b', 'ArrowRight', 'ignored'],
    ['horizontal', 'b', 'ArrowRight', 'c'],
    ['horizontal', 'b', 'ArrowDown', 'ignored'],
    ['both', 'b', 'ArrowLeft', 'a'],
    ['both', 'x', 'ArrowDown', 'not-found'],
  ] as const)('%s from %s with %s → %s', (direction, active, key, expected) => {
    expect(rovingTarget(els, active, direction, key)).toBe(expected)
  })
})
