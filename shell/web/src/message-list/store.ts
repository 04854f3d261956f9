import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { Message, MessageListItem, MessageLoadResult, AccountId, ChatId, MsgId } from '../backend/generated'
import { Store } from '../stores/store'
import { ActionEmitter, KeybindAction } from '../keybindings'
import { ChatStoreScheduler } from './scheduler'
import { chosenAway, takeOpening } from '../chat/opening'
import { bottomPageRange, boundedWindow, incomingStartIndex, initialWindow, jumpWindow, knownItems, MAX_WINDOW, sameItem, topPageRange, windowedCache } from './window'
import { C } from '../backend/actions'
import { services } from '../services'
import { whenIdle } from '../../shared/util'

const log = getLogger('renderer/message-list/store')

export type ScrollTo =
  | null
  | { type: 'scrollToMessage'; msgId: MsgId; scrollIntoViewArg?: ScrollLogicalPosition; highlight: boolean; focus: boolean }
  | { type: 'scrollToPosition'; scrollTop: number }
  | { type: 'scrollToLastKnownPosition'; lastKnownScrollHeight: number; lastKnownScrollTop: number; appendedOn: 'top' | 'bottom' }
  | { type: 'scrollToBottom'; ifClose: boolean }

export type ChatViewState = { scrollTo: ScrollTo; lastKnownScrollHeight: number }

export type MessageCache = Record<number, MessageLoadResult>

export type MessageListState = {
  messageListItems: MessageListItem[]
  messageCache: MessageCache
  oldestFetchedMessageListItemIndex: number
  newestFetchedMessageListItemIndex: number
  viewState: ChatViewState
  jumpToMessageStack: number[]
  loaded: boolean
}

export const defaultState = (): MessageListState => ({
  messageListItems: [],
  messageCache: {},
  oldestFetchedMessageListItemIndex: -1,
  newestFetchedMessageListItemIndex: -1,
  viewState: { scrollTo: null, lastKnownScrollHeight: -1 },
  jumpToMessageStack: [],
  loaded: false,
})

/** The rendered slice; a window with only its newest end set shows the newest item. */
export function activeView(state: MessageListState): MessageListItem[] {
  const { oldestFetchedMessageListItemIndex: oldest, newestFetchedMessageListItemIndex: newest, messageListItems } = state
  if (newest === -1) return []
  if (oldest === -1) return messageListItems.slice(messageListItems.length - 1)
  return messageListItems.slice(oldest, newest + 1)
}

export type JumpArgs = {
  msgId?: MsgId
  highlight?: boolean
  focus: boolean
  addMessageIdToStack?: number
  scrollIntoViewArg?: ScrollLogicalPosition
}

export type ScrollMetrics = () => { scrollHeight: number; scrollTop: number }
const domMetrics: ScrollMetrics = () => {
  const el = document.getElementById('message-list')
  return { scrollHeight: el?.scrollHeight ?? 0, scrollTop: el?.scrollTop ?? 0 }
}

export type StoreHooks = {
  selectedAccountId: () => number | undefined
  userFeedbackError: (text: string) => void
  tx: (key: string) => string
  metrics?: ScrollMetrics
}

// a burst of arrivals comes as a run of events a few milliseconds apart, with stalls of some
// tens while the page or the core is busy; those held up behind a refetch of a long list take
// a while to come in after it
const ARRIVALS_PAUSE = 150
const ARRIVALS_HELD = 250
const ARRIVALS_MAX_WAIT = 2500

// the nodes of the items a window drops stay in the engine until it collects its whole heap,
// which it does not do by itself while the page stays idle: once this many have gone (or have
// arrived past a window that does not follow them, each refetch leaving its list behind) and
// the list has had no page for a while, the page has the engine release them
const RELEASE_AFTER_DROPPED = MAX_WINDOW
export const RELEASE_QUIET = 2000
/** The engine's release of memory where the program's shell provides it (none in a browser). */
const releaseMemory = (): void => (window as { avelinReleaseMemory?: () => void }).avelinReleaseMemory?.()

/** Items of the window oldest..newest that the window kept leaves out. */
function droppedItems(oldest: number, newest: number, kept: { oldest: number; newest: number }): number {
  if (oldest === -1) return 0
  return Math.max(kept.oldest - oldest, 0) + Math.max(newest - kept.newest, 0)
}

async function loadMessages(accountId: AccountId, items: MessageListItem[], start: number, end: number): Promise<MessageCache> {
  const ids: number[] = []
  for (let i = Math.max(start, 0); i <= end && i < items.length; i++) {
    const item = items[i]
    if (item.kind === 'message') ids.push(item.msg_id)
  }
  if (ids.length === 0) return {}
  if (ids.length > 100) log.errorWithoutStackTrace('loadMessages is loading too many (' + ids.length + ') messages. This is bad for performance.')
  try {
    return await BackendRemote.rpc.getMessages(accountId, ids)
  } catch (error) {
    log.error('loadMessages failed', error)
    return {}
  }
}

/** How many of its newest items a chat opens with. A long chat's whole list (100,000 items
 * are some 3 MB of text) takes longer to read, send and parse than the rest of the opening:
 * the list shows its end first and takes the whole list once that is on screen. */
export const OPENING_ITEMS = 1000

/** What a chat's list opens with: its first unread message and its items and, when none is
 * unread, the messages of the newest window (null otherwise: the list jumps to the unread one).
 * `whole` is false when the items are only the newest part of the chat's list. */
export type ListOpening = { firstUnread: number | null; items: MessageListItem[]; cache: MessageCache | null; whole: boolean }

/** Reads a chat's opening; `before` (the chat's marking as noticed) is answered before its
 * messages are read, so that they come in the state it leaves them in. */
export async function readListOpening(accountId: AccountId, chatId: ChatId, before?: Promise<unknown>): Promise<ListOpening> {
  const rpc = BackendRemote.rpc
  const [firstUnread, newestItems] = await Promise.all([
    rpc.getFirstUnreadMessageOfChat(accountId, chatId),
    rpc.getNewestMessageListItems(accountId, chatId, false, true, OPENING_ITEMS),
  ])
  const whole = newestItems.length < OPENING_ITEMS
  if (firstUnread !== null && firstUnread !== undefined) {
    // the jump looks for the unread message in the whole list
    const items = whole ? knownItems(newestItems) : await rpc.getMessageListItems(accountId, chatId, false, true).then(knownItems)
    return { firstUnread, items, cache: null, whole: true }
  }
  const items = knownItems(newestItems)
  await before?.catch(() => {})
  const { oldest, newest } = initialWindow(items.length)
  return { firstUnread: null, items, cache: newest === -1 ? {} : await loadMessages(accountId, items, oldest, newest), whole }
}

/** The next frame after the one being made now has begun: what was rendered is on screen. */
const painted = () => new Promise<void>(resolve => requestAnimationFrame(() => requestAnimationFrame(() => resolve())))

export class MessageListStore extends Store<MessageListState> {
  readonly scheduler = new ChatStoreScheduler()
  private metrics: ScrollMetrics

  constructor(
    readonly accountId: AccountId,
    readonly chatId: ChatId,
    private hooks: StoreHooks,
  ) {
    super(defaultState(), 'MessageListStore')
    this.metrics = hooks.metrics ?? domMetrics
  }

  get rpc() {
    return BackendRemote.rpc
  }

  // reducers

  reduceSelectedChat(payload: Partial<MessageListState>) {
    this.scheduler.unlock('scroll')
    this.setState(() => ({ ...defaultState(), ...payload, loaded: true }), 'selectedChat')
  }
  reduceRefresh(items: MessageListItem[], cache: MessageCache, newest: number, oldest: number) {
    this.setState(
      s => ({
        ...s,
        messageListItems: items,
        messageCache: cache,
        newestFetchedMessageListItemIndex: newest,
        oldestFetchedMessageListItemIndex: oldest,
        viewState: { ...s.viewState, scrollTo: { type: 'scrollToPosition', scrollTop: this.metrics().scrollTop } },
        loaded: true,
      }),
      'refresh',
    )
  }
  private lastKnown(appendedOn: 'top' | 'bottom'): ScrollTo {
    const { scrollHeight, scrollTop } = this.metrics()
    return { type: 'scrollToLastKnownPosition', lastKnownScrollHeight: scrollHeight, lastKnownScrollTop: scrollTop, appendedOn }
  }
  reduceAppendMessagesTop(newMessageCacheItems: MessageCache, oldest: number) {
    this.reduceAppendPage(newMessageCacheItems, 'top', oldest)
  }
  reduceAppendMessagesBottom(newMessageCacheItems: MessageCache, newest: number) {
    this.reduceAppendPage(newMessageCacheItems, 'bottom', newest)
  }
  /** A page at one end, whose new end is `index`; the other end keeps the window bounded. */
  private reduceAppendPage(newMessageCacheItems: MessageCache, grownAt: 'top' | 'bottom', index: number) {
    this.setState(s => {
      const kept =
        grownAt === 'top'
          ? boundedWindow(index, s.newestFetchedMessageListItemIndex, 'top')
          : boundedWindow(s.oldestFetchedMessageListItemIndex, index, 'bottom')
      this.noteDropped(droppedItems(s.oldestFetchedMessageListItemIndex, s.newestFetchedMessageListItemIndex, kept))
      return {
        ...s,
        messageCache: windowedCache({ ...s.messageCache, ...newMessageCacheItems }, s.messageListItems, kept.oldest, kept.newest),
        oldestFetchedMessageListItemIndex: kept.oldest,
        newestFetchedMessageListItemIndex: kept.newest,
        viewState: { ...s.viewState, scrollTo: this.lastKnown(grownAt) },
      }
    }, grownAt === 'top' ? 'appendMessagesTop' : 'appendMessagesBottom')
  }
  /** Arrivals at the window's end: its older end drops what goes beyond MAX_WINDOW items, as
   * paging does, so that a long burst does not leave every arrival rendered and loaded. */
  reduceFetchedIncomingMessages(items: MessageListItem[], newMessageCacheItems: MessageCache, newest: number, oldest?: number) {
    this.setState(s => {
      // `oldest`: where the window's first item is in the new list, when arrivals sorted in before it
      const from = oldest ?? s.oldestFetchedMessageListItemIndex
      const kept = boundedWindow(from, newest, 'bottom')
      this.noteDropped(droppedItems(from, s.newestFetchedMessageListItemIndex, kept))
      return {
        ...s,
        messageListItems: items,
        messageCache: windowedCache({ ...s.messageCache, ...newMessageCacheItems }, items, kept.oldest, kept.newest),
        oldestFetchedMessageListItemIndex: kept.oldest,
        newestFetchedMessageListItemIndex: kept.newest,
        viewState: { scrollTo: { type: 'scrollToBottom', ifClose: true }, lastKnownScrollHeight: this.metrics().scrollHeight },
      }
    }, 'fetchedIncomingMessages')
  }
  unlockScroll = () => {
    this.setState(s => ({ ...s, viewState: { scrollTo: null, lastKnownScrollHeight: -1 } }), 'unlockScroll')
    setTimeout(() => this.scheduler.unlock('scroll'), 0)
  }
  reduceMessageChanged(message: Message) {
    this.setState(s => ({ ...s, messageCache: { ...s.messageCache, [message.id]: { ...message, kind: 'message' } } }), 'messageChanged')
  }
  setMessageState(id: number, state: number) {
    const cached = this.state.messageCache[id]
    if (!cached && !this.state.messageListItems.some(i => i.kind === 'message' && i.msg_id === id)) {
      // new to the list: a message without recipients (a note to Saved Messages) is
      // announced only as delivered, never as changed
      void this.onEventMessagesChanged(id)
      return
    }
    if (!cached || cached.kind !== 'message') {
      log.warn(
        'setMessageState called for message ' + id + ', state ' + state + ", but it's not loaded. Ignoring, in hopes that we'll automatically load it later.",
      )
      return
    }
    this.setState(s => ({ ...s, messageCache: { ...s.messageCache, [id]: { ...cached, state } } }), 'setMessageState')
  }
  reduceSetMessageListItems(items: MessageListItem[]) {
    // arrivals the window does not show: each refetch of the list leaves the last one behind
    this.noteDropped(items.length - this.state.messageListItems.length)
    this.setState(s => ({ ...s, messageListItems: items, viewState: { ...s.viewState, scrollTo: this.lastKnown('top') } }), 'setMessageListItems')
  }
  clearJumpStack = () => {
    if (this.state.jumpToMessageStack.length === 0) return
    this.setState(s => ({ ...s, jumpToMessageStack: [] }), 'clearJumpStack')
  }

  // loading

  /** Another chat has been chosen: this list shows only until that one opens. */
  private leaving(): boolean {
    return chosenAway(this.accountId, this.chatId)
  }

  fetchItems(): Promise<MessageListItem[]> {
    return this.rpc.getMessageListItems(this.accountId, this.chatId, false, true).then(knownItems)
  }

  loadMessages(items: MessageListItem[], start: number, end: number): Promise<MessageCache> {
    return loadMessages(this.accountId, items, start, end)
  }

  // effects

  loadChat = this.scheduler.lockedQueuedEffect(
    'scroll',
    async () => {
      const started = performance.now()
      // a jump asked for while the list was not mounted yet
      const slot = services.jumpRequest
      if (slot && slot.accountId === this.accountId && slot.chatId === this.chatId) {
        services.jumpRequest = undefined
        await this.rawJumpToMessage(slot.jumpToMessageArgs)
        return
      }
      const opening = takeOpening<ListOpening>(this.accountId, this.chatId, 'list') ?? readListOpening(this.accountId, this.chatId)
      const { firstUnread, items, cache: prefetched, whole } = await opening
      if (firstUnread !== null && firstUnread !== undefined) {
        void this.rpc.getBasicChatInfo(this.accountId, this.chatId).then(
          chat =>
            ActionEmitter.emitAction(
              (chat as { archived?: boolean }).archived ? KeybindAction.ChatList_SwitchToArchiveView : KeybindAction.ChatList_SwitchToNormalView,
            ),
          error => log.warn('basic chat info failed', error),
        )
        await this.rawJumpToMessage({ msgId: firstUnread, highlight: true, focus: false, scrollIntoViewArg: 'center' }, items)
        return
      }
      log.debug('loadChat took', performance.now() - started)
      this.openOnEnd(items, prefetched ?? {})
      // the effects waiting meanwhile (paging, arrivals, jumps) see the whole list
      if (!whole) await this.takeWholeList(items)
    },
    'loadChat',
  )

  /** The chat opened on the newest part of its list: once that is on screen, the whole list
   * takes its place, and the window keeps its items at their places in it. */
  private async takeWholeList(part: MessageListItem[]) {
    await painted()
    // another chat is opening in its place
    if (this.leaving()) return
    const items = await this.fetchItems()
    const offset = items.length - part.length
    if (offset >= 0 && part.every((item, i) => sameItem(item, items[offset + i]))) {
      const shift = (i: number) => (i === -1 ? -1 : i + offset)
      this.setState(
        s => ({
          ...s,
          messageListItems: items,
          oldestFetchedMessageListItemIndex: shift(s.oldestFetchedMessageListItemIndex),
          newestFetchedMessageListItemIndex: shift(s.newestFetchedMessageListItemIndex),
        }),
        'wholeList',
      )
      return
    }
    // the chat changed between the two reads: it opens again on the whole list's end
    const { oldest, newest } = initialWindow(items.length)
    this.openOnEnd(items, newest === -1 ? {} : await this.loadMessages(items, oldest, newest))
  }

  /** Shows the list's last items, whose records `cache` holds, scrolled to the end. */
  private openOnEnd(items: MessageListItem[], cache: MessageCache) {
    const { oldest, newest } = initialWindow(items.length)
    this.reduceSelectedChat({
      messageListItems: items,
      messageCache: cache,
      oldestFetchedMessageListItemIndex: oldest,
      newestFetchedMessageListItemIndex: newest,
      viewState: { scrollTo: { type: 'scrollToBottom', ifClose: false }, lastKnownScrollHeight: -1 },
    })
  }

  /** The latest jump asked for wins: one still waiting when another is asked for is dropped.
   * Waiting effects run newest first, so it would come after the newer one and undo it (sending
   * several files asks for a jump to each, and the list ended on the first of them). */
  jumpToMessage = (args: JumpArgs): Promise<unknown> => this.queuedJump(args, ++this.jumpsAsked)
  private jumpsAsked = 0
  private queuedJump = this.scheduler.lockedQueuedEffect(
    'scroll',
    async (args: JumpArgs, asked: number) => {
      if (asked === this.jumpsAsked) await this.rawJumpToMessage(args)
    },
    'jumpToMessage',
  )

  async rawJumpToMessage(args: JumpArgs, knownItems?: MessageListItem[]): Promise<void> {
    const started = performance.now()
    if (!this.hooks.selectedAccountId()) throw new Error('no account set')
    let { msgId, highlight = true } = args
    const { focus, addMessageIdToStack, scrollIntoViewArg } = args
    let stack = this.state.jumpToMessageStack.slice()
    let jumpDown = false
    if (msgId === undefined) {
      if (stack.length > 0) msgId = stack.pop()
      else {
        jumpDown = true
        highlight = false
        stack = []
      }
    } else if (addMessageIdToStack === undefined) {
      stack = []
    } else if (!stack.includes(addMessageIdToStack)) {
      stack.push(addMessageIdToStack)
    }

    let items = knownItems ?? this.state.messageListItems
    const find = () => (jumpDown ? (items.length ? items.length - 1 : -1) : items.findIndex(i => i.kind === 'message' && i.msg_id === msgId))
    let index = find()
    if (index === -1) {
      items = await this.fetchItems()
      index = find()
    }
    if (items.length === 0) {
      if (msgId !== undefined) log.error('Tried to jumpToMessage ' + msgId + ', but messageListItems is empty. Anyways, proceeding.')
      this.reduceSelectedChat({
        messageListItems: [],
        messageCache: {},
        viewState: { scrollTo: { type: 'scrollToBottom', ifClose: false }, lastKnownScrollHeight: -1 },
        jumpToMessageStack: stack,
      })
      return
    }
    if (index === -1) {
      log.error('jumpToMessage: message ' + msgId + ' not found')
      this.hooks.userFeedbackError(this.hooks.tx('error') + ': ' + this.hooks.tx('message_not_found'))
      index = items.length - 1
      jumpDown = true
    }
    let { oldest, newest } = jumpWindow(index, items.length)
    let cache: MessageCache
    const windowIds = items.slice(oldest, newest + 1).flatMap(i => (i.kind === 'message' ? [i.msg_id] : []))
    const cached = windowIds.every(id => this.state.messageCache[id])
    if (cached && this.state.newestFetchedMessageListItemIndex !== -1 && items === this.state.messageListItems) {
      cache = this.state.messageCache
      // the shown window stays where it and the target's make one not too long for the page
      const joinedOldest = Math.min(oldest, this.state.oldestFetchedMessageListItemIndex === -1 ? oldest : this.state.oldestFetchedMessageListItemIndex)
      const joinedNewest = Math.max(newest, this.state.newestFetchedMessageListItemIndex)
      if (joinedNewest - joinedOldest < MAX_WINDOW) {
        oldest = joinedOldest
        newest = joinedNewest
      }
    } else {
      cache = await this.loadMessages(items, oldest, newest)
    }
    if (jumpDown) {
      const item = items[index]
      if (item.kind !== 'message') throw new Error('jumpToMessage: the target index holds a day marker')
      msgId = item.msg_id
    }
    log.debug('jumpToMessage took', performance.now() - started)
    this.reduceSelectedChat({
      messageListItems: items,
      messageCache: cache,
      oldestFetchedMessageListItemIndex: oldest,
      newestFetchedMessageListItemIndex: newest,
      viewState: { scrollTo: { type: 'scrollToMessage', msgId: msgId!, highlight, focus, scrollIntoViewArg }, lastKnownScrollHeight: -1 },
      jumpToMessageStack: stack,
    })
  }

  private missTimer: ReturnType<typeof setTimeout> | null = null
  /** Folds the view's cache-miss reports of one burst into one load. */
  loadMissingMessages = () => {
    if (this.missTimer) clearTimeout(this.missTimer)
    this.missTimer = setTimeout(() => {
      this.missTimer = null
      void this.loadMissingNow()
    }, 400)
  }
  loadMissingNow = this.scheduler.lockedQueuedEffect(
    'scroll',
    async () => {
      const ids = activeView(this.state).flatMap(i => (i.kind === 'message' && !this.state.messageCache[i.msg_id] ? [i.msg_id] : []))
      if (ids.length === 0) return
      log.warn('Message store cache misses messages, trying to load them now')
      let loaded: MessageCache = {}
      try {
        loaded = await this.rpc.getMessages(this.accountId, ids)
      } catch (error) {
        log.error('loadMessages failed', error)
      }
      this.setState(s => ({ ...s, messageCache: { ...s.messageCache, ...loaded } }), 'loadMissingMessages')
    },
    'loadMissingMessages',
  )

  fetchMoreMessagesTop = this.scheduler.queuedEffect(
    this.scheduler.lockedEffect(
      'scroll',
      async () => {
        const s = this.state
        const range = topPageRange(s.oldestFetchedMessageListItemIndex, s.newestFetchedMessageListItemIndex, s.messageListItems.length)
        // a list on its way out takes no more pages
        if (!range || this.leaving()) return false
        const cache = await this.loadMessages(s.messageListItems, range.from, range.to)
        if (this.leaving()) return false
        this.reduceAppendMessagesTop(cache, range.from)
        return true
      },
      'fetchMoreMessagesTop',
    ),
    'fetchMoreMessagesTop',
  )

  fetchMoreMessagesBottom = this.scheduler.queuedEffect(
    this.scheduler.lockedEffect(
      'scroll',
      async () => {
        const s = this.state
        const range = bottomPageRange(s.newestFetchedMessageListItemIndex, s.messageListItems.length)
        if (!range) {
          log.debug('fetchMoreMessagesBottom: nothing newer')
          return false
        }
        if (this.leaving()) return false
        const cache = await this.loadMessages(s.messageListItems, range.from, range.to)
        if (this.leaving()) return false
        this.reduceAppendMessagesBottom(cache, range.to)
        return true
      },
      'fetchMoreMessagesBottom',
    ),
    'fetchMoreMessagesBottom',
  )

  refresh = this.scheduler.queuedEffect(
    this.scheduler.lockedEffect(
      'scroll',
      async () => {
        const items = await this.fetchItems()
        const newest = Math.min(this.state.newestFetchedMessageListItemIndex, items.length - 1)
        const oldest = Math.max(this.state.oldestFetchedMessageListItemIndex, 0)
        const cache = await this.loadMessages(items, oldest, newest)
        this.reduceRefresh(items, cache, newest, oldest)
        return true
      },
      'refresh',
    ),
    'refresh',
  )

  /** Arrivals: one refetch waiting in the queue covers every arrival until it starts, as it
   * takes the whole list as it is then; a burst of new mail must not refetch once per message.
   * An arrival while a refetch runs, or just after one, waits for the arrivals to pause or for
   * the core's word that its fetch has delivered them (`onEventIncomingMsgBunch`): a burst
   * comes as a run of events a millisecond or so apart, and a refetch of a long list for each
   * would take the page's time and the core's over and over. */
  onEventIncomingMessage = (): Promise<unknown> => {
    if (this.incomingWaiting) return Promise.resolve(false)
    if (this.incomingRunning || this.deferredSince !== null || performance.now() - this.incomingEnded < ARRIVALS_HELD) {
      this.deferIncoming()
      return Promise.resolve(false)
    }
    return this.startIncoming()
  }
  private incomingWaiting = false
  private incomingRunning = false
  private incomingEnded = -Infinity
  private deferredSince: number | null = null
  private deferTimer: ReturnType<typeof setTimeout> | null = null

  private startIncoming(): Promise<unknown> {
    this.dropDeferred()
    this.deferredSince = null
    this.incomingAfterRunning = false
    this.bunchDelivered = false
    this.incomingWaiting = true
    return this.fetchIncoming()
  }

  /** The core's fetch has delivered its new messages: deferred arrivals are refetched now,
   * without waiting for a pause (after the refetch under way, which may have missed them). */
  onEventIncomingMsgBunch = (): void => {
    if (this.deferredSince === null) return
    if (this.deferTimer) clearTimeout(this.deferTimer)
    this.bunchDelivered = true
    this.releaseDeferred()
  }
  private bunchDelivered = false

  /** One refetch once no arrival came for a pause, at the latest a while after the first. */
  private deferIncoming(): void {
    const now = performance.now()
    this.deferredSince ??= now
    if (this.deferTimer) clearTimeout(this.deferTimer)
    const wait = Math.max(0, Math.min(ARRIVALS_PAUSE, this.deferredSince + ARRIVALS_MAX_WAIT - now))
    this.deferTimer = setTimeout(() => this.releaseDeferred(), wait)
  }
  private releaseDeferred(): void {
    this.deferTimer = null
    // the running refetch may have been answered before these arrivals: one more after it
    if (this.incomingRunning) this.incomingAfterRunning = true
    else if (!this.incomingWaiting) void this.startIncoming()
  }
  private incomingAfterRunning = false
  /** Drops a deferred refetch; a release asked for stays (its count of dropped items is spent). */
  private dropDeferred(): void {
    if (this.deferTimer) clearTimeout(this.deferTimer)
    this.deferTimer = null
  }

  /** Drops a deferred refetch and release; the store's view is gone. */
  stop(): void {
    this.dropDeferred()
    if (this.releaseTimer) clearTimeout(this.releaseTimer)
    this.releaseTimer = null
    this.cancelRelease?.()
    this.cancelRelease = null
  }

  private dropped = 0
  private releaseTimer: ReturnType<typeof setTimeout> | null = null
  /** Cancels a release already waiting for an idle moment. */
  private cancelRelease: (() => void) | null = null
  /** Counts the items a window dropped, or that arrived and it did not take; a release follows
   * the last page by RELEASE_QUIET once enough have gone (done during a scroll, it would stall
   * its frames). */
  private noteDropped(count: number): void {
    if (count <= 0) return
    this.dropped += count
    if (this.releaseTimer) clearTimeout(this.releaseTimer)
    this.releaseTimer = setTimeout(() => {
      this.releaseTimer = null
      if (this.dropped < RELEASE_AFTER_DROPPED) return
      this.dropped = 0
      this.cancelRelease?.()
      this.cancelRelease = whenIdle(() => {
        this.cancelRelease = null
        releaseMemory()
      }, 1000)
    }, RELEASE_QUIET)
  }

  private fetchIncoming = this.scheduler.queuedEffect(async () => {
    this.incomingWaiting = false
    this.incomingRunning = true
    try {
      const items = await this.fetchItems()
      if (await this.appendArrived(items)) return
      log.debug(
        'onEventIncomingMessage: new incoming messages cannot added to state without having a hole (indexStart: ' +
          incomingStartIndex(this.state.messageListItems, items) +
          ', newestFetchedMessageListItemIndex ' +
          this.state.newestFetchedMessageListItemIndex +
          '), returning',
      )
      this.reduceSetMessageListItems(items)
    } finally {
      this.incomingRunning = false
      this.incomingEnded = performance.now()
      if (this.incomingAfterRunning) {
        this.incomingAfterRunning = false
        if (this.bunchDelivered) void this.startIncoming()
        else this.deferIncoming()
      }
    }
  }, 'onEventIncomingMessage')

  /** Loads the items a refetched list has after the window's end and shows them as arrivals;
   * false, changing nothing, when the window does not reach the old end (they would leave a gap). */
  private async appendArrived(items: MessageListItem[]): Promise<boolean> {
    const old = this.state.messageListItems
    const start = incomingStartIndex(old, items)
    const end = start === items.length - 1 ? start : items.length - 1
    const newest = this.state.newestFetchedMessageListItemIndex
    if (newest === -1 || start === newest + 1) {
      const cache = await this.loadMessages(items, start, end)
      this.reduceFetchedIncomingMessages(items, cache, end)
      return true
    }
    // arrivals dated before the old end (delivered late) sorted in ahead of it: a window that
    // reached the old end still follows to the new one, and loads those it now holds as well
    if (start === -1 || newest !== old.length - 1) return false
    const first = old[this.state.oldestFetchedMessageListItemIndex]
    let oldest = Math.min(start, items.length - 1)
    while (oldest >= 0 && !sameItem(items[oldest], first)) oldest--
    if (oldest === -1) return false
    const missing = items.slice(oldest, end + 1).filter(i => i.kind === 'message' && !this.state.messageCache[i.msg_id])
    const cache = await this.loadMessages(missing, 0, missing.length - 1)
    this.reduceFetchedIncomingMessages(items, cache, end, oldest)
    return true
  }

  onEventMessagesChanged = this.scheduler.queuedEffect(async (msgId: MsgId) => {
    if (msgId > C.MSG_ID_LAST_SPECIAL && this.state.messageListItems.some(i => i.kind === 'message' && i.msg_id === msgId)) {
      // a listed message outside the loaded records is read when the list comes to it: read
      // now, every change of a long burst of arrivals would stay loaded
      if (!this.state.messageCache[msgId]) return
      try {
        this.reduceMessageChanged(await this.rpc.getMessage(this.accountId, msgId))
      } catch (error) {
        log.warn('failed to fetch message with id', msgId, error)
      }
      return
    }
    if (msgId > C.MSG_ID_LAST_SPECIAL) {
      try {
        const message = await this.rpc.getMessage(this.accountId, msgId)
        // a draft does not change the list; refetching would scroll while quoting
        if (message.state === 19) return
      } catch {
        // gone meanwhile: the list is refetched below
      }
    }
    // new messages after the shown end come in as arrivals: left to the view's newer pages,
    // a list sitting at its end would stop showing them a page or two further down
    const items = await this.fetchItems()
    if (!(await this.appendArrived(items))) this.reduceSetMessageListItems(items)
  }, 'onEventMessagesChanged')
}
