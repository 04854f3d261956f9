import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { logged } from './setup'

const rpc = vi.hoisted(() => ({
  getMessageListItems: vi.fn(),
  getNewestMessageListItems: vi.fn(),
  getMessages: vi.fn(),
  getMessage: vi.fn(),
  getFirstUnreadMessageOfChat: vi.fn(),
  getBasicChatInfo: vi.fn(),
}))
vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc }, onAVEvent: () => () => {} }))
vi.mock('../runtime/runtime', () => ({ runtime: {} }))

import type { Message, MessageListItem } from '../src/backend/generated'
import { ChatStoreScheduler } from '../src/message-list/scheduler'
import { boundedWindow, incomingStartIndex, initialWindow, jumpWindow, MAX_WINDOW } from '../src/message-list/window'
import { MessageListStore, OPENING_ITEMS, RELEASE_QUIET } from '../src/message-list/store'
import { readBackground } from '../src/message-list/background'
import { PendingSelection } from '../src/chat/selection'
import { endOpening, startOpening } from '../src/chat/opening'

const msg = (id: number): MessageListItem => ({ kind: 'message', msg_id: id })
const day = (ts: number): MessageListItem => ({ kind: 'dayMarker', timestamp: ts })
const items = (n: number) => Array.from({ length: n }, (_, i) => msg(100 + i))
const record = (id: number, extra: Partial<Message> = {}) => ({ kind: 'message' as const, id, state: 10, ...extra }) as unknown as Message & { kind: 'message' }
const tick = () => new Promise(r => setTimeout(r, 0))
async function settle(store: MessageListStore) {
  // effects hand over on zero-delay timers: wait until the queue is free
  for (let i = 0; i < 50 && store.scheduler.isLocked('queue'); i++) await tick()
  await tick()
}

function answerMessages() {
  rpc.getMessages.mockImplementation(async (_a: number, ids: number[]) => Object.fromEntries(ids.map(id => [id, record(id)])))
}

// each test's stores stop at its end, as a list's do when its view goes: a release they left
// waiting would otherwise land in a later test
const made: MessageListStore[] = []
afterEach(() => {
  for (const store of made.splice(0)) store.stop()
})

function makeStore(feedback: string[] = []) {
  const store = new MessageListStore(1, 7, {
    selectedAccountId: () => 1,
    userFeedbackError: text => feedback.push(text),
    tx: key => key,
    metrics: () => ({ scrollHeight: 1000, scrollTop: 10 }),
  })
  made.push(store)
  return store
}

beforeEach(() => {
  for (const fn of Object.values(rpc)) fn.mockReset()
  rpc.getFirstUnreadMessageOfChat.mockResolvedValue(null)
  // the end of the list the test scripts
  rpc.getNewestMessageListItems.mockImplementation(async (a: number, c: number, info: boolean, days: boolean, n: number) =>
    ((await rpc.getMessageListItems(a, c, info, days)) as MessageListItem[]).slice(-n),
  )
  answerMessages()
})

describe('windows of the rendered list', () => {
  test.each([
    ['open 5 items', () => initialWindow(5), [0, 4]],
    ['open 100 items', () => initialWindow(100), [88, 99]],
    ['open empty', () => initialWindow(0), [-1, -1]],
    ['jump to 2 of 100', () => jumpWindow(2, 100), [0, 12]],
    ['jump to 97 of 100', () => jumpWindow(97, 100), [87, 99]],
    ['jump to 50 of 100', () => jumpWindow(50, 100), [44, 56]],
    ['jump in 5 items', () => jumpWindow(4, 5), [0, 4]],
    ['a page at the top of a full window drops the newest', () => boundedWindow(89, 300, 'top'), [89, 288]],
    ['a page at the bottom of a full window drops the oldest', () => boundedWindow(100, 310, 'bottom'), [111, 310]],
    ['a window within the bound keeps all', () => boundedWindow(100, 299, 'top'), [100, 299]],
    ['only the newest end set', () => boundedWindow(-1, 500, 'bottom'), [-1, 500]],
  ])('%s', (_name, fn, [oldest, newest]) => {
    expect(fn()).toEqual({ oldest, newest })
  })

  test('an empty chat is loaded with no window and scrolls to the end without a proximity check', async () => {
    rpc.getMessageListItems.mockResolvedValue([])
    const store = makeStore()
    await store.loadChat()
    expect(store.state).toMatchObject({ loaded: true, oldestFetchedMessageListItemIndex: -1, newestFetchedMessageListItemIndex: -1, messageCache: {} })
    expect(store.state.viewState.scrollTo).toEqual({ type: 'scrollToBottom', ifClose: false })
    expect(rpc.getMessages).not.toHaveBeenCalled()
  })

  test('a chat opens on its last twelve items and loads only their records', async () => {
    rpc.getMessageListItems.mockResolvedValue([day(1), ...items(99)])
    const store = makeStore()
    await store.loadChat()
    expect([store.state.oldestFetchedMessageListItemIndex, store.state.newestFetchedMessageListItemIndex]).toEqual([88, 99])
    expect(rpc.getMessages.mock.calls[0][1]).toHaveLength(12)
  })

  test('paging up far keeps a bounded window; paging down brings the newer end back, and a jump down does not join the two', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(1000))
    const store = makeStore()
    await store.loadChat()
    const window = () => [store.state.oldestFetchedMessageListItemIndex, store.state.newestFetchedMessageListItemIndex]
    for (let i = 0; i < 30; i++) {
      store.unlockScroll()
      await settle(store)
      await store.fetchMoreMessagesTop()
    }
    // 30 pages of 11 above the opening 988..999; the newest end follows the oldest at the bound
    expect(window()).toEqual([658, 658 + MAX_WINDOW - 1])
    const requested = rpc.getMessages.mock.calls.flatMap(c => c[1] as number[])
    for (let i = 0; i < 3; i++) {
      store.unlockScroll()
      await settle(store)
      await store.fetchMoreMessagesBottom()
    }
    // three newer pages of 12: the oldest end follows
    expect(window()).toEqual([893 - MAX_WINDOW + 1, 893])
    // every record of the newer end is still cached: the jump down shows the newest items only
    store.unlockScroll()
    await settle(store)
    await store.jumpToMessage({ focus: false })
    expect(window()).toEqual([987, 999])
    expect(rpc.getMessages.mock.calls.flatMap(c => c[1] as number[])).toHaveLength(requested.length + 36)
  })
})

describe('a long chat opens on its newest items', () => {
  const n = OPENING_ITEMS * 3
  const window = (store: MessageListStore) => [store.state.oldestFetchedMessageListItemIndex, store.state.newestFetchedMessageListItemIndex]

  test('its end shows first; then the whole list takes its place with the window on the same items', async () => {
    let whole!: () => void
    const list = [day(1), ...items(n)]
    rpc.getMessageListItems.mockResolvedValueOnce(list)
    rpc.getMessageListItems.mockImplementationOnce(() => new Promise(r => (whole = () => r(list))))
    const store = makeStore()
    const loading = store.loadChat()
    await vi.waitFor(() => expect(store.state.loaded).toBe(true))
    // what shows: the newest part, its last twelve items
    expect(store.state.messageListItems).toHaveLength(OPENING_ITEMS)
    expect(window(store)).toEqual([OPENING_ITEMS - 12, OPENING_ITEMS - 1])
    const shown = () => Object.keys(store.state.messageCache).map(Number).sort()
    const before = shown()
    expect(before).toEqual(Array.from({ length: 12 }, (_, i) => 100 + n - 12 + i))
    // paging waits for the whole list
    const page = store.fetchMoreMessagesTop()
    await vi.waitFor(() => expect(rpc.getMessageListItems).toHaveBeenCalledTimes(2))
    expect(window(store)).toEqual([OPENING_ITEMS - 12, OPENING_ITEMS - 1])
    whole()
    await loading
    expect(store.state.messageListItems).toHaveLength(n + 1)
    expect(window(store)).toEqual([n + 1 - 12, n])
    expect(shown()).toEqual(before)
    store.unlockScroll()
    await page
    await settle(store)
    expect(window(store)[0]).toBe(n + 1 - 12 - 11)
  })

  test('a chat that changed between the two reads opens again on the end of the whole list', async () => {
    rpc.getMessageListItems.mockResolvedValueOnce(items(n))
    rpc.getMessageListItems.mockResolvedValue(items(n + 5))
    const store = makeStore()
    await store.loadChat()
    expect(store.state.messageListItems).toHaveLength(n + 5)
    expect(window(store)).toEqual([n + 5 - 12, n + 4])
    expect(store.state.messageCache[100 + n + 4]).toBeDefined()
  })

  test('a chat shorter than the newest part opens on its whole list with one read', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(OPENING_ITEMS - 1))
    const store = makeStore()
    await store.loadChat()
    expect(rpc.getMessageListItems).toHaveBeenCalledTimes(1)
    expect(window(store)).toEqual([OPENING_ITEMS - 1 - 12, OPENING_ITEMS - 2])
  })
})

describe('what a long list keeps loaded', () => {
  const cached = (store: MessageListStore) => Object.keys(store.state.messageCache).length

  test('scrolling up through 2,500 items and back keeps the records of the window and the newest jump window only', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(2600))
    const store = makeStore()
    await store.loadChat()
    let most = 0
    let top = Infinity
    for (const fetch of [...Array(280).fill(store.fetchMoreMessagesTop), ...Array(30).fill(store.fetchMoreMessagesBottom)]) {
      store.unlockScroll()
      await settle(store)
      await fetch()
      most = Math.max(most, cached(store))
      top = Math.min(top, store.state.oldestFetchedMessageListItemIndex)
    }
    expect(top).toBe(0)
    expect(most).toBeLessThanOrEqual(MAX_WINDOW + 13)
    const { oldestFetchedMessageListItemIndex: oldest, newestFetchedMessageListItemIndex: newest, messageListItems } = store.state
    for (let i = oldest; i <= newest; i++) expect(store.state.messageCache[(messageListItems[i] as { msg_id: number }).msg_id]).toBeDefined()
  })

  test('a long burst of arrivals at the end keeps a bounded window and drops the records it passed', async () => {
    const store = await openedAtEnd(20)
    vi.useFakeTimers()
    try {
      // a run of arrivals 10 ms apart, the list growing by one each
      for (let n = 21; n <= 1020; n++) {
        rpc.getMessageListItems.mockResolvedValue(items(n))
        void store.onEventIncomingMessage()
        await vi.advanceTimersByTimeAsync(10)
        expect(cached(store)).toBeLessThanOrEqual(MAX_WINDOW + 13)
      }
      await vi.advanceTimersByTimeAsync(3000)
    } finally {
      store.stop()
      vi.useRealTimers()
    }
    const { oldestFetchedMessageListItemIndex: oldest, newestFetchedMessageListItemIndex: newest, messageListItems } = store.state
    expect(messageListItems).toHaveLength(1020)
    expect([oldest, newest]).toEqual([1020 - MAX_WINDOW, 1019])
    expect(store.state.messageCache[1119]).toBeDefined()
  })
})

/** A chat of `n` items opened at its end, its first scroll instruction carried out. */
async function openedAtEnd(n: number): Promise<MessageListStore> {
  rpc.getMessageListItems.mockResolvedValue(items(n))
  const store = makeStore()
  await store.loadChat()
  store.unlockScroll()
  await settle(store)
  return store
}

/** A list of 2,600 items scrolled up by `pages` pages, under fake timers from the first page on. */
async function scrolledUp(pages: number): Promise<MessageListStore> {
  rpc.getMessageListItems.mockResolvedValue(items(2600))
  const store = makeStore()
  await store.loadChat()
  vi.useFakeTimers()
  for (let i = 0; i < pages; i++) {
    store.unlockScroll()
    await vi.advanceTimersByTimeAsync(5)
    const page = store.fetchMoreMessagesTop()
    await vi.advanceTimersByTimeAsync(5)
    expect(await page).toBe(true)
  }
  return store
}

describe('the engine releases what a long scroll or a burst left behind', () => {
  let release: ReturnType<typeof vi.fn<() => void>>
  beforeEach(() => {
    release = vi.fn<() => void>()
    ;(window as { avelinReleaseMemory?: () => void }).avelinReleaseMemory = release
  })
  afterEach(() => {
    delete (window as { avelinReleaseMemory?: () => void }).avelinReleaseMemory
    vi.useRealTimers()
  })

  test.each([
    ['a scroll up through 2,500 items', 230, false, 1],
    ['a scroll that stays within the window', 15, false, 0],
    ['a list whose view went before the list was quiet', 230, true, 0],
  ] as const)('%s', async (_name, pages, stopped, released) => {
    const store = await scrolledUp(pages)
    // not while the pages come: it would stall the scroll's frames
    expect(release).not.toHaveBeenCalled()
    if (stopped) store.stop()
    await vi.advanceTimersByTimeAsync(RELEASE_QUIET + 2000)
    expect(release).toHaveBeenCalledTimes(released)
    store.stop()
  })

  test.each([
    ['the view goes', (store: MessageListStore) => store.stop(), 0],
    [
      'a message arrives',
      async (store: MessageListStore) => {
        rpc.getMessageListItems.mockResolvedValue(items(2601))
        void store.onEventIncomingMessage()
        await vi.advanceTimersByTimeAsync(100)
      },
      1,
    ],
  ] as const)('a release waiting for an idle moment when %s', async (_name, then, released) => {
    // the page's idle callbacks, run when the test says
    const idle = new Map<number, () => void>()
    const page = window as { requestIdleCallback?: unknown; cancelIdleCallback?: unknown }
    page.requestIdleCallback = (fn: () => void) => (idle.set(idle.size + 1, fn), idle.size)
    page.cancelIdleCallback = (id: number) => idle.delete(id)
    try {
      const store = await scrolledUp(230)
      await vi.advanceTimersByTimeAsync(RELEASE_QUIET + 2000)
      expect(idle.size).toBe(1)
      await then(store)
      for (const fn of idle.values()) fn()
      expect(release).toHaveBeenCalledTimes(released)
    } finally {
      delete page.requestIdleCallback
      delete page.cancelIdleCallback
    }
  })

  test('a burst into a list whose view is away from the end', async () => {
    // up through the chat: the window leaves the end behind, and is released once
    const store = await scrolledUp(230)
    await vi.advanceTimersByTimeAsync(RELEASE_QUIET + 2000)
    expect(release).toHaveBeenCalledTimes(1)
    const shown = [store.state.oldestFetchedMessageListItemIndex, store.state.newestFetchedMessageListItemIndex]
    for (let n = 2601; n <= 2900; n++) {
      rpc.getMessageListItems.mockResolvedValue(items(n))
      void store.onEventIncomingMessage()
      await vi.advanceTimersByTimeAsync(10)
    }
    await vi.advanceTimersByTimeAsync(3000)
    expect(store.state.messageListItems).toHaveLength(2900)
    expect([store.state.oldestFetchedMessageListItemIndex, store.state.newestFetchedMessageListItemIndex]).toEqual(shown)
    await vi.advanceTimersByTimeAsync(RELEASE_QUIET + 2000)
    expect(release.mock.calls.length).toBeGreaterThan(1)
    store.stop()
  })
})

describe('a list on its way out', () => {
  const choose = (chatId: number) => startOpening(1, chatId, { chat: () => Promise.resolve(null), list: () => new Promise(() => {}), draft: () => Promise.resolve(null) })
  afterEach(() => endOpening(1, 8))

  test.each([
    ['another chat chosen before the page is asked', 8, 'before', false],
    ['another chat chosen while the page is on its way', 8, 'during', false],
    ['its own chat chosen again', 7, 'before', true],
  ] as const)('%s: appended %s', async (_name, chosen, when, appended) => {
    rpc.getMessageListItems.mockResolvedValue(items(100))
    const store = makeStore()
    await store.loadChat()
    store.unlockScroll()
    await settle(store)
    const asked = rpc.getMessages.mock.calls.length
    if (when === 'before') choose(chosen)
    else {
      rpc.getMessages.mockImplementationOnce(async (_a: number, ids: number[]) => {
        choose(chosen)
        return Object.fromEntries(ids.map(id => [id, record(id)]))
      })
    }
    await store.fetchMoreMessagesTop()
    expect(store.state.oldestFetchedMessageListItemIndex).toBe(appended ? 77 : 88)
    expect(rpc.getMessages.mock.calls.length).toBe(when === 'before' && !appended ? asked : asked + 1)
    // a page not taken frees the lock at once; one taken leaves it to the view's scroll
    endOpening(1, chosen)
    await settle(store)
    expect(store.scheduler.isLocked('scroll')).toBe(appended)
  })
})

describe('effect scheduler', () => {
  test('a held lock drops the effect', async () => {
    const s = new ChatStoreScheduler()
    const effect = vi.fn(async () => true)
    const run = s.lockedEffect('scroll', effect, 'e')
    expect(await run()).toBe(true)
    expect(s.isLocked('scroll')).toBe(true)
    expect(await run()).toBe(false)
    expect(effect).toHaveBeenCalledTimes(1)
    s.unlock('scroll')
    // false hands the lock back at once
    const none = s.lockedEffect('scroll', async () => false, 'f')
    await none()
    expect(s.isLocked('scroll')).toBe(false)
  })

  test('pending effects run last in, first out', async () => {
    const s = new ChatStoreScheduler()
    const order: string[] = []
    let release!: () => void
    const first = s.queuedEffect(() => new Promise<void>(r => (release = r)).then(() => void order.push('first')), 'first')
    const named = (n: string) => s.queuedEffect(async () => void order.push(n), n)
    const running = first()
    await named('a')()
    await named('b')()
    release()
    await running
    for (let i = 0; i < 10; i++) await tick()
    expect(order).toEqual(['first', 'b', 'a'])
    expect(s.isLocked('queue')).toBe(false)
  })

  test('a throwing effect releases both locks', async () => {
    const s = new ChatStoreScheduler()
    const bad = s.queuedEffect(
      s.lockedEffect(
        'scroll',
        async () => {
          throw new Error('boom')
        },
        'inner',
      ),
      'outer',
    )
    await bad()
    expect([s.isLocked('queue'), s.isLocked('scroll')]).toEqual([false, false])
    const badQueued = s.lockedQueuedEffect(
      'scroll',
      async () => {
        throw new Error('boom')
      },
      'lq',
    )
    await badQueued()
    expect(s.isLocked('queue')).toBe(false)
    expect(logged.some(l => String(l.args[0]).includes('Error in lockedQueuedEffect lq: Error boom'))).toBe(true)
  })

  test('a pending locked-queued effect runs without checking its lock again', async () => {
    const s = new ChatStoreScheduler()
    s.lock('scroll')
    const effect = vi.fn(async () => {})
    expect(await s.lockedQueuedEffect('scroll', effect, 'jump')()).toBe(false)
    // the lock is still held when the pending list runs
    const kick = s.queuedEffect(async () => {}, 'kick')
    await kick()
    for (let i = 0; i < 10; i++) await tick()
    expect(effect).toHaveBeenCalledTimes(1)
    expect(s.isLocked('scroll')).toBe(true)
  })
})

describe('start index of arrived messages', () => {
  test.each([
    ['old list empty: only the newest item', [], [msg(1), msg(2)], 1],
    ['old last item with a follower', [msg(1), msg(2)], [msg(1), msg(2), day(5), msg(3)], 2],
    ['old last item without follower', [msg(1), msg(2)], [msg(1), msg(2)], 1],
    ['old last day marker found by timestamp', [msg(1), day(9)], [msg(1), day(9), msg(4)], 2],
    ['old last item gone', [msg(1), msg(2)], [msg(1), msg(3)], -1],
  ])('%s', (_n, oldList, newList, start) => {
    expect(incomingStartIndex(oldList as MessageListItem[], newList as MessageListItem[])).toBe(start)
  })

  test('items of kinds a newer core may send are left out, on opening and on a refetch', async () => {
    const odd = [msg(100), { kind: 'gap' }, day(5), { kind: 'unreadMarker', msg_id: 101 }, msg(101)] as unknown as MessageListItem[]
    rpc.getMessageListItems.mockResolvedValue(odd)
    const store = makeStore()
    await store.loadChat()
    expect([store.state.messageListItems, rpc.getMessages.mock.lastCall![1]]).toEqual([[msg(100), day(5), msg(101)], [100, 101]])
    store.unlockScroll()
    await settle(store)
    rpc.getMessageListItems.mockResolvedValue([...odd, { kind: 'gap' }, msg(102)])
    await store.onEventIncomingMessage()
    expect([store.state.messageListItems, rpc.getMessages.mock.lastCall![1]]).toEqual([[msg(100), day(5), msg(101), msg(102)], [102]])
  })

  test('arrivals that sort in ahead of the old end still bring a window at the end to the new end', async () => {
    const store = await openedAtEnd(20)
    const before = store.state.oldestFetchedMessageListItemIndex
    rpc.getMessages.mockClear()
    // 500 and 501 are dated before the old last (delivered late), 502 and 503 after it
    const late = [msg(99), ...items(19), msg(500), msg(501), msg(119), msg(502), msg(503)]
    rpc.getMessageListItems.mockResolvedValue(late)
    await store.onEventIncomingMessage()
    await settle(store)
    const { oldestFetchedMessageListItemIndex: oldest, newestFetchedMessageListItemIndex: newest } = store.state
    expect([oldest, newest]).toEqual([before + 1, late.length - 1])
    expect(rpc.getMessages.mock.calls.flatMap(c => c[1] as number[]).sort()).toEqual([500, 501, 502, 503])
    for (const id of [500, 501, 119, 502, 503]) expect(store.state.messageCache[id]).toBeDefined()
    expect(store.state.viewState.scrollTo).toMatchObject({ type: 'scrollToBottom', ifClose: true })
  })

  test('a gap only replaces the id list', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(40))
    const store = makeStore()
    await store.jumpToMessage({ msgId: 110, focus: false })
    rpc.getMessages.mockClear()
    rpc.getMessageListItems.mockResolvedValue(items(41))
    await store.onEventIncomingMessage()
    expect(store.state.messageListItems).toHaveLength(41)
    expect(store.state.newestFetchedMessageListItemIndex).toBe(16)
    expect(rpc.getMessages).not.toHaveBeenCalled()
    expect(store.state.viewState.scrollTo).toMatchObject({ type: 'scrollToLastKnownPosition', appendedOn: 'top' })
  })

  test('at the end the arrival is loaded and scrolled to when close', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(20))
    const store = makeStore()
    await store.loadChat()
    store.unlockScroll()
    rpc.getMessageListItems.mockResolvedValue(items(21))
    await settle(store)
    await store.onEventIncomingMessage()
    expect(rpc.getMessages.mock.lastCall![1]).toEqual([120])
    expect(store.state.newestFetchedMessageListItemIndex).toBe(20)
    expect(store.state.viewState).toEqual({ scrollTo: { type: 'scrollToBottom', ifClose: true }, lastKnownScrollHeight: 1000 })
  })

  /** A chat of 20 shown at its end, the list's calls counted from here, on fake timers. */
  async function atTheEnd(body: (store: MessageListStore) => Promise<void>) {
    const store = await openedAtEnd(20)
    rpc.getMessageListItems.mockClear()
    vi.useFakeTimers()
    try {
      await body(store)
    } finally {
      store.stop()
      vi.useRealTimers()
    }
  }

  test('arrivals during a refetch and just after it make one more refetch once they pause, which loads them all', () =>
    atTheEnd(async store => {
      let answer!: () => void
      rpc.getMessageListItems.mockImplementationOnce(() => new Promise(r => (answer = () => r(items(21)))))
      rpc.getMessageListItems.mockResolvedValue(items(30))
      // the first refetches at once
      const first = store.onEventIncomingMessage()
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(1)
      for (let i = 0; i < 4; i++) void store.onEventIncomingMessage()
      answer()
      await first
      // the events held up behind it come in now, 10 ms apart
      for (let i = 0; i < 5; i++) {
        void store.onEventIncomingMessage()
        await vi.advanceTimersByTimeAsync(10)
      }
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(1)
      await vi.advanceTimersByTimeAsync(200)
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(2)
      expect(store.state.newestFetchedMessageListItemIndex).toBe(29)
      expect(rpc.getMessages.mock.lastCall![1]).toEqual(Array.from({ length: 9 }, (_, i) => 121 + i))
      // an unbroken run of arrivals still refetches now and then
      rpc.getMessageListItems.mockResolvedValue(items(31))
      for (let i = 0; i < 150; i++) {
        void store.onEventIncomingMessage()
        await vi.advanceTimersByTimeAsync(20)
      }
      expect(rpc.getMessageListItems.mock.calls.length).toBeGreaterThanOrEqual(3)
      expect(store.state.newestFetchedMessageListItemIndex).toBe(30)
      // an arrival after a quiet spell refetches at once
      await vi.advanceTimersByTimeAsync(1000)
      const calls = rpc.getMessageListItems.mock.calls.length
      rpc.getMessageListItems.mockResolvedValue(items(32))
      void store.onEventIncomingMessage()
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(calls + 1)
    }))

  test("the core's word that its fetch delivered the arrivals refetches them without waiting for a pause", () =>
    atTheEnd(async store => {
      // a fetch's end with nothing deferred refetches nothing
      store.onEventIncomingMsgBunch()
      await vi.advanceTimersByTimeAsync(1000)
      expect(rpc.getMessageListItems).not.toHaveBeenCalled()
      let answer!: () => void
      rpc.getMessageListItems.mockImplementationOnce(() => new Promise(r => (answer = () => r(items(21)))))
      rpc.getMessageListItems.mockResolvedValue(items(25))
      const first = store.onEventIncomingMessage()
      for (let i = 0; i < 4; i++) void store.onEventIncomingMessage()
      // while the first refetch runs: the next one waits for it
      store.onEventIncomingMsgBunch()
      await vi.advanceTimersByTimeAsync(1)
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(1)
      answer()
      await first
      await vi.advanceTimersByTimeAsync(1)
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(2)
      expect(store.state.newestFetchedMessageListItemIndex).toBe(24)
      // arrivals deferred just after a refetch, then the fetch's end while none runs
      rpc.getMessageListItems.mockResolvedValue(items(27))
      void store.onEventIncomingMessage()
      void store.onEventIncomingMessage()
      await vi.advanceTimersByTimeAsync(1)
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(2)
      store.onEventIncomingMsgBunch()
      await vi.advanceTimersByTimeAsync(1)
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(3)
      expect(store.state.newestFetchedMessageListItemIndex).toBe(26)
      // and no refetch follows once the pause would have passed
      await vi.advanceTimersByTimeAsync(3000)
      expect(rpc.getMessageListItems).toHaveBeenCalledTimes(3)
    }))
})

describe('changed messages', () => {
  async function opened() {
    rpc.getMessageListItems.mockResolvedValue(items(5))
    const store = makeStore()
    await store.loadChat()
    rpc.getMessageListItems.mockClear()
    return store
  }
  test('a listed message is reloaded in place', async () => {
    const store = await opened()
    rpc.getMessage.mockResolvedValue(record(102, { text: 'new' }))
    await store.onEventMessagesChanged(102)
    expect((store.state.messageCache[102] as Message).text).toBe('new')
    expect(rpc.getMessageListItems).not.toHaveBeenCalled()
  })
  test('a listed message that is not loaded is not read', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(40))
    const store = makeStore()
    await store.loadChat()
    // the chat opens on its last twelve: the first item is listed, not loaded
    const id = 100
    await store.onEventMessagesChanged(id)
    expect(rpc.getMessage).not.toHaveBeenCalled()
    expect(store.state.messageCache[id]).toBeUndefined()
  })
  test('a draft changes nothing', async () => {
    const store = await opened()
    rpc.getMessage.mockResolvedValue(record(500, { state: 19 }))
    const before = store.state
    await store.onEventMessagesChanged(500)
    expect(store.state).toBe(before)
    expect(rpc.getMessageListItems).not.toHaveBeenCalled()
  })
  test('anything else refetches the list', async () => {
    const store = await opened()
    rpc.getMessage.mockResolvedValue(record(500, { state: 26 }))
    rpc.getMessageListItems.mockResolvedValue(items(6))
    await store.onEventMessagesChanged(500)
    expect(store.state.messageListItems).toHaveLength(6)
  })
  test('a state change of a listed but unloaded message only warns', async () => {
    const store = await opened()
    store.reduceSetMessageListItems([...items(5), msg(999)])
    const before = store.state
    store.setMessageState(999, 26)
    expect(store.state).toBe(before)
    expect(logged.some(l => l.level === 'WARNING' && String(l.args[0]).startsWith('setMessageState called for message 999, state 26'))).toBe(true)
    expect(rpc.getMessageListItems).not.toHaveBeenCalled()
    store.setMessageState(102, 28)
    expect((store.state.messageCache[102] as Message).state).toBe(28)
  })
  // a note to Saved Messages has no recipient: the core tells of it only as delivered
  test('a state change of a message the list does not have yet loads the list', async () => {
    const store = await opened()
    rpc.getMessage.mockResolvedValue(record(105, { state: 26 }))
    rpc.getMessageListItems.mockResolvedValue(items(6))
    store.setMessageState(105, 26)
    await settle(store)
    expect(store.state.messageListItems).toHaveLength(6)
  })
})

describe('jump stack', () => {
  test('push, pop, empty and a vanished target', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(100))
    const feedback: string[] = []
    const store = makeStore(feedback)
    await store.jumpToMessage({ msgId: 110, focus: true, addMessageIdToStack: 190 })
    expect(store.state.jumpToMessageStack).toEqual([190])
    expect(store.state.viewState.scrollTo).toMatchObject({ type: 'scrollToMessage', msgId: 110, highlight: true, focus: true })
    await store.jumpToMessage({ msgId: 120, focus: true, addMessageIdToStack: 190 })
    expect(store.state.jumpToMessageStack).toEqual([190])
    // jump down pops the top entry and highlights it
    await store.jumpToMessage({ focus: false })
    expect(store.state.jumpToMessageStack).toEqual([])
    expect(store.state.viewState.scrollTo).toMatchObject({ msgId: 190, highlight: true })
    // with an empty stack: the newest message, no highlight
    await store.jumpToMessage({ focus: false })
    expect(store.state.viewState.scrollTo).toMatchObject({ msgId: 199, highlight: false })
    // a target without stack entry clears the stack
    await store.jumpToMessage({ msgId: 150, focus: false, addMessageIdToStack: 199 })
    await store.jumpToMessage({ msgId: 150, focus: false })
    expect(store.state.jumpToMessageStack).toEqual([])
    // gone from the list: feedback and the last message
    await store.jumpToMessage({ msgId: 5, focus: false })
    expect(feedback).toEqual(['error: message_not_found'])
    expect(store.state.viewState.scrollTo).toMatchObject({ msgId: 199 })
    expect(store.state.newestFetchedMessageListItemIndex).toBe(99)
  })

  test('jumps asked for while another effect runs: only the latest is carried out', async () => {
    rpc.getMessageListItems.mockResolvedValue(items(100))
    const store = makeStore()
    await store.loadChat()
    let release!: () => void
    rpc.getMessage.mockImplementationOnce(() => new Promise(r => (release = () => r(record(500)))))
    void store.onEventMessagesChanged(500)
    for (const msgId of [110, 120, 130]) void store.jumpToMessage({ msgId, focus: false, addMessageIdToStack: msgId + 1 })
    release()
    await settle(store)
    expect(store.state.viewState.scrollTo).toMatchObject({ type: 'scrollToMessage', msgId: 130 })
    expect(store.state.jumpToMessageStack).toEqual([131])
  })
})

describe('chat selection', () => {
  test('choosing A then B: A resolves false, B true and reports B', async () => {
    const pending = new PendingSelection()
    const a = pending.start(1)
    const b = pending.start(2)
    expect(pending.loaded({ id: 1, archived: false })).toBeNull()
    expect(pending.loaded({ id: 2, archived: true })).toEqual({ id: 2, archived: true })
    expect(await a).toBe(false)
    expect(await b).toBe(true)
  })
})

describe('chat background setting', () => {
  test.each([
    ['url("/home/u/.config/Avelin/background/pic.jpg")', { image: 'pic.jpg', migrated: 'img: pic.jpg' }],
    ['#336699', { color: '#336699', migrated: 'color: #336699' }],
    ['img: sky.png', { image: 'sky.png', migrated: null }],
    ['color: red', { color: 'red', migrated: null }],
    ['var(--chatViewBg)', { image: null, color: null, unreadable: false }],
    ['something', { unreadable: true }],
  ])('%s', (value, expected) => {
    expect(readBackground(value)).toMatchObject(expected)
  })
})

afterEach(() => vi.useRealTimers())
