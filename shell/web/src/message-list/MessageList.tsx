import React, { useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { format } from 'date-fns'
import { getLogger } from '../../shared/logger'
import { coalesced, whenIdle } from '../../shared/util'
import { BackendRemote, onAVEvent } from '../backend-com'
import { backend } from '../backend'
import type { FullChat, MessageListItem, MessageLoadResult, AccountId, ChatId, MsgId } from '../backend/generated'
import { RecoverableCrashScreen } from '../components/CrashScreen'
import Icon from '../components/Icon'
import { RovingTabindexProvider, useRovingTabindex } from '../components/RovingTabindex'
import { ScreenContext } from '../contexts'
import { dateLocale, isShowableTime } from '../contacts/relativeTime'
import { useStore } from '../stores/store'
import { useTranslationFunction } from '../i18n'
import { KeybindAction, useKeyBindingAction } from '../keybindings'
import Message, { type ConversationType } from '../message/Message'
import { MessagesDisplayContext } from '../message/MessageBody'
import { ReactionsBarProvider, useReactionsBar } from '../message/Reactions'
import { activeView, MessageListStore, type MessageListState } from './store'
import { sameItem } from './window'
import { playIncomingMessageSound } from './incomingSound'
import { C } from '../backend/actions'
import { provide, services, useServices } from '../services'

const log = getLogger('renderer/message-list')

export const SHORT_DISTANCE = 10
const EDGE_DISTANCE = 800
const MIN_TOP_OFFSET = 3


function leadingDebounce(fn: () => void, ms: number): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null
  let trailing = false
  return () => {
    if (timer) {
      trailing = true
      return
    }
    fn()
    timer = setTimeout(function done() {
      timer = null
      if (trailing) {
        trailing = false
        fn()
        timer = setTimeout(done, ms)
      }
    }, ms)
  }
}

export function useMessageList(accountId: AccountId, chatId: ChatId) {
  const { userFeedback } = useContext(ScreenContext)
  const tx = useTranslationFunction()
  const svc = useServices()
  const store = useMemo(
    () =>
      new MessageListStore(accountId, chatId, {
        selectedAccountId: () => svc.selectedAccountId ?? accountId,
        userFeedbackError: text => userFeedback({ type: 'error', text }),
        tx,
      }),
    // a fresh store for every chat; the hooks only read the latest values
    [accountId, chatId],
  )
  const [state] = useStore(store)
  // in the commit that mounts the list, not after the frame that paints it empty: the reads of
  // a chosen chat are usually there by then
  useLayoutEffect(() => {
    svc.messageListStore = store
    void store.loadChat()
  }, [store, svc])
  const fetchMoreTop = useMemo(() => leadingDebounce(() => void store.fetchMoreMessagesTop(), 30), [store])
  const fetchMoreBottom = useMemo(() => leadingDebounce(() => void store.fetchMoreMessagesBottom(), 30), [store])

  useEffect(() => {
    type Ev = { chatId: ChatId; msgId: MsgId }
    const on = (kind: string, fn: (e: Ev) => void) => onAVEvent(accountId, kind as never, fn as never)
    const offs = [
      on('MsgDelivered', e => e.chatId === chatId && store.setMessageState(e.msgId, 26)),
      on('MsgRead', e => e.chatId === chatId && store.setMessageState(e.msgId, 28)),
      on('IncomingMsg', e => {
        if (e.chatId === chatId) {
          void store.onEventIncomingMessage()
          playIncomingMessageSound()
        } else log.debug('IncomingMsg for another chat', e.chatId)
      }),
      on('IncomingMsgBunch', () => store.onEventIncomingMsgBunch()),
      on('MsgsChanged', e => changed(e.chatId, e.msgId)),
      on('ReactionsChanged', e => changed(e.chatId, e.msgId)),
      on('MsgFailed', e => e.chatId === chatId && void store.onEventMessagesChanged(e.msgId)),
    ]
    function changed(eventChat: number, msgId: MsgId) {
      if (msgId === 0 && (eventChat === 0 || eventChat === chatId)) void store.refresh()
      else void store.onEventMessagesChanged(msgId)
    }
    return () => {
      offs.forEach(off => off())
      store.stop()
    }
  }, [store, accountId, chatId])

  return { store, state, fetchMoreTop, fetchMoreBottom }
}

/** A smooth scroll to the end under way: the height it set out for, the offset it set out from. */
type SmoothScroll = { target: number; from: number; timer?: ReturnType<typeof setTimeout> }

/** How far the list's view is from its end; `clientHeight`: the view's height to measure with. */
function distanceToEnd(el: HTMLElement, clientHeight = el.clientHeight): number {
  return el.scrollHeight - el.scrollTop - clientHeight
}

/** A list short of its end by more than the short distance goes to its end; true when it did. */
function snapToEnd(el: HTMLElement): boolean {
  if (distanceToEnd(el) <= SHORT_DISTANCE) return false
  el.scrollTop = el.scrollHeight
  return true
}

/** Whether the list stands at the end of a list whose height was `height`. */
function reachedEnd(el: HTMLElement, height: number): boolean {
  return el.scrollTop >= Math.min(height, el.scrollHeight) - el.clientHeight - 1
}

/**
 * A smooth scroll that reached the end it set out for while the end moved on (the new message
 * grew on the way) goes on to the new end; true when it reached its end.
 */
function followMovedEnd(el: HTMLElement, height: number): boolean {
  if (!reachedEnd(el, height)) return false
  snapToEnd(el)
  return true
}

/** The message list of the open chat; the main screen places it above the composer. */
export function MessageList({ accountId, chat }: { accountId: AccountId; chat: FullChat }) {
  return (
    <RecoverableCrashScreen reset_on_change_key={chat.id}>
      <ReactionsBarProvider accountId={accountId}>
        <MessageListView key={accountId + ':' + chat.id} accountId={accountId} chat={chat} />
      </ReactionsBarProvider>
    </RecoverableCrashScreen>
  )
}

function MessageListView({ accountId, chat }: { accountId: AccountId; chat: FullChat }) {
  const tx = useTranslationFunction()
  const { store, state, fetchMoreTop, fetchMoreBottom } = useMessageList(accountId, chat.id)
  const svc = useServices()
  const ref = useRef<HTMLDivElement>(null)
  const [showJumpDown, setShowJumpDown] = useState(false)
  const pendingSmooth = useRef<SmoothScroll | null>(null)
  const reactionsBar = useReactionsBar()
  const barShown = useRef(false)
  barShown.current = reactionsBar.isReactionsBarShown
  // where the list stood right before the commit that carries out a position instruction: the
  // store's record is from when the page came in, and a wheel step may have moved the list
  // between that and this render
  const beforeCommit = useRef<{ scrollTop: number; scrollHeight: number; anchor: Anchor | null } | null>(null)
  const instruction = state.viewState.scrollTo?.type
  if ((instruction === 'scrollToLastKnownPosition' || instruction === 'scrollToBottom') && ref.current) {
    beforeCommit.current = { scrollTop: ref.current.scrollTop, scrollHeight: ref.current.scrollHeight, anchor: topmostShown(ref.current) }
  }
  // the part of a pixel by which the list's top padding makes up for whole-pixel scroll offsets
  const anchorRest = useRef(0)
  // the item at the view's top where it stood after the last scroll or position instruction
  const shownAnchor = useRef<Anchor | null>(null)
  const hideBar = reactionsBar.hideReactionsBar

  const onScroll = useCallback(
    (event?: React.UIEvent) => {
      const el = ref.current
      if (el) shownAnchor.current = topmostShown(el)
      if (!el || store.scheduler.isLocked('scroll')) return
      if (event) hideBar()
      const s = store.getState()
      const toTop = el.scrollTop
      const toBottom = distanceToEnd(el)
      const newestShown = s.newestFetchedMessageListItemIndex === s.messageListItems.length - 1
      const show = !newestShown || toBottom > SHORT_DISTANCE
      setShowJumpDown(show)
      if (!show) store.clearJumpStack()
      if (toTop < EDGE_DISTANCE) {
        // an offset of 0 would switch off the browser's scroll anchoring; not while a smooth
        // scroll is under way, which an offset set now would stop (its first step from the
        // top of a list just grown longer than the view lands below the smallest offset)
        if (el.scrollTop < MIN_TOP_OFFSET && !pendingSmooth.current) el.scrollTop = MIN_TOP_OFFSET
        setTimeout(fetchMoreTop, 0)
      }
      if (toBottom < EDGE_DISTANCE) setTimeout(fetchMoreBottom, 0)
    },
    [store, fetchMoreTop, fetchMoreBottom, hideBar],
  )

  // carry out the store's scroll instruction before paint
  useLayoutEffect(() => {
    const el = ref.current
    const scrollTo = state.viewState.scrollTo
    if (!el || !scrollTo) return
    // a smooth scroll still under way ends at once; an offset recorded during it is stale,
    // its target is where the list was going
    let smoothTarget: number | null = null
    if (pendingSmooth.current) {
      smoothTarget = pendingSmooth.current.target
      el.scrollTop = smoothTarget
      clearTimeout(pendingSmooth.current.timer)
      pendingSmooth.current = null
    }
    switch (scrollTo.type) {
      case 'scrollToMessage': {
        const target = document.getElementById(String(scrollTo.msgId))
        if (!target) {
          log.error('scrollToMessage: message not in the document', scrollTo.msgId)
          break
        }
        target.scrollIntoView({ block: scrollTo.scrollIntoViewArg ?? 'start' })
        if (scrollTo.focus) target.querySelector<HTMLElement>('.roving-tabindex')?.focus()
        if (scrollTo.highlight) {
          setTimeout(() => {
            for (const li of target.parentElement?.children ?? []) li.classList.remove('highlight')
            target.classList.add('highlight')
            for (const a of target.getAnimations()) {
              a.cancel()
              a.play()
            }
          }, 0)
        }
        break
      }
      case 'scrollToLastKnownPosition': {
        const before = beforeCommit.current ?? { scrollTop: scrollTo.lastKnownScrollTop, scrollHeight: scrollTo.lastKnownScrollHeight, anchor: null }
        beforeCommit.current = null
        const anchor = before.anchor
        if (smoothTarget === null && anchor?.li.isConnected) {
          // the item at the top of the view stays exactly where it was (the browser's own
          // scroll anchoring, if it acted, moved it by whole pixels)
          keepInPlace(el, anchor, anchorRest)
          break
        }
        const recordedTop = smoothTarget !== null ? Math.max(smoothTarget, before.scrollTop) : before.scrollTop
        if (scrollTo.appendedOn === 'bottom') {
          el.scrollTop = recordedTop
          break
        }
        // the browser's own scroll anchoring may have kept the view already, to the fraction of
        // a pixel that the whole pixels of scrollHeight would lose; where it did not, the offset
        // follows what came in above
        const target = recordedTop + el.scrollHeight - before.scrollHeight
        if (smoothTarget !== null || Math.abs(el.scrollTop - target) > 1) el.scrollTop = target
        break
      }
      case 'scrollToPosition':
        // recorded during a smooth scroll, the offset is a point on the way: where it was going
        // stays (a refresh that came while a new message scrolled into view stopped it half way)
        el.scrollTop = smoothTarget !== null ? Math.max(smoothTarget, scrollTo.scrollTop) : scrollTo.scrollTop
        break
      case 'scrollToBottom': {
        // whether the list stood at its end before this commit: arrivals past a full window drop
        // its older end, and the browser's scroll anchoring moves the offset up by what went
        const before = beforeCommit.current ?? { scrollTop: el.scrollTop, scrollHeight: state.viewState.lastKnownScrollHeight }
        beforeCommit.current = null
        if (barShown.current) break
        if (scrollTo.ifClose) {
          // a smooth scroll to the end still under way counts as there
          const stoodAt = smoothTarget !== null ? Math.max(smoothTarget, before.scrollTop) : before.scrollTop
          if (stoodAt + el.clientHeight >= before.scrollHeight - SHORT_DISTANCE) {
            const target = el.scrollHeight
            el.scrollTo({ top: target, behavior: 'smooth' })
            const smooth: SmoothScroll = { target, from: el.scrollTop }
            // a scroll still on its way, or not yet begun on a loaded machine, gets more time;
            // one the user turned back ends
            let rounds = 0
            const check = () => {
              if (pendingSmooth.current !== smooth) return
              if (!reachedEnd(el, smooth.target) && el.scrollTop >= smooth.from - 1 && ++rounds < 5) {
                smooth.timer = setTimeout(check, 1000)
                return
              }
              pendingSmooth.current = null
              if (followMovedEnd(el, smooth.target)) return
              log.warn('Smooth scroll: scrollend did not fire before timeout.')
              log.warn('Did the user scroll, or did the smooth scroll take so long?')
            }
            smooth.timer = setTimeout(check, 1000)
            pendingSmooth.current = smooth
          }
        } else el.scrollTop = el.scrollHeight
        break
      }
    }
    shownAnchor.current = topmostShown(el)
    setTimeout(() => {
      store.unlockScroll()
      setTimeout(() => onScroll(), 0)
    }, 0)
  }, [state.viewState, store, onScroll])

  // an item above the view that changes its height (laid out again as it comes near, when it
  // changed while away, or a picture in it loaded) moves the view: the browser's scroll anchoring
  // keeps it to a whole pixel, the padding takes the rest. Only such remainders: a larger move
  // is a scroll of its own.
  //
  // An item at the end that grows while the list stands at its end (a film's size is known only
  // once it has loaded) keeps the end in view; a list moved since (a jump, a scroll) is left.
  useEffect(() => {
    const el = ref.current!
    const ol = el.querySelector(':scope > ol')
    if (!ol) return
    // `whole`: the rendered window ends with the chat's newest item, then and now. Standing at
    // the end of a window short of it (opened at the first unread message), what grows below is
    // the next page, which the list must not follow: it would run down through the unread
    // messages, page after page, marking them seen.
    const windowAtEnd = () => {
      const s = store.getState()
      return s.newestFetchedMessageListItemIndex === s.messageListItems.length - 1
    }
    const standing = () => ({ top: el.scrollTop, gap: distanceToEnd(el), whole: windowAtEnd() })
    let stood = standing()
    // a scroll event that finds the list where it stood (the follow's own) records nothing: the
    // layout it reads may already hold the next growth, which its own call is to follow
    const onScrolled = () => {
      if (el.scrollTop !== stood.top) stood = standing()
    }
    // While the list waits for a scroll instruction, a smooth scroll or the reactions bar, the
    // growth is followed once they are done, unless the list has moved meanwhile.
    let retry: ReturnType<typeof setTimeout> | undefined
    let tries = 0
    const followGrowth = () => {
      clearTimeout(retry)
      if (stood.whole && windowAtEnd() && stood.gap <= SHORT_DISTANCE && el.scrollTop === stood.top && distanceToEnd(el) > SHORT_DISTANCE) {
        const waiting = pendingSmooth.current || store.scheduler.isLocked('scroll') || barShown.current
        if (waiting && ++tries < 100) {
          retry = setTimeout(followGrowth, 50)
          return
        }
        if (!waiting) {
          snapToEnd(el)
          // at the end it went for: another item growing meanwhile (measured by the next read)
          // comes with a call of its own
          stood = { top: el.scrollTop, gap: 0, whole: true }
          tries = 0
          return
        }
      }
      stood = standing()
      tries = 0
    }
    el.addEventListener('scroll', onScrolled, { passive: true })
    const observer = new ResizeObserver(() => {
      // the end a smooth scroll set out for moved on while it is under way (and not turned back
      // by the user): it goes on to the new end
      const smooth = pendingSmooth.current
      if (smooth && el.scrollHeight > smooth.target && el.scrollTop >= smooth.from) {
        smooth.target = el.scrollHeight
        el.scrollTo({ top: smooth.target, behavior: 'smooth' })
      }
      followGrowth()
      const anchor = shownAnchor.current
      if (!anchor?.li.isConnected) return
      if (Math.abs(anchor.li.getBoundingClientRect().top - anchor.top) < 1) keepInPlace(el, anchor, anchorRest)
      shownAnchor.current = topmostShown(el)
    })
    observer.observe(ol)
    return () => {
      clearTimeout(retry)
      observer.disconnect()
      el.removeEventListener('scroll', onScrolled)
    }
  }, [store])

  useEffect(() => {
    const el = ref.current!
    const end = () => {
      const smooth = pendingSmooth.current
      if (!smooth) return
      clearTimeout(smooth.timer)
      pendingSmooth.current = null
      followMovedEnd(el, smooth.target)
    }
    // an engine without the scrollend event (the desktop's) ends it where it arrives
    const arrived = () => {
      const smooth = pendingSmooth.current
      if (smooth && reachedEnd(el, smooth.target)) end()
    }
    el.addEventListener('scrollend', end)
    el.addEventListener('scroll', arrived, { passive: true })
    return () => {
      el.removeEventListener('scrollend', end)
      el.removeEventListener('scroll', arrived)
    }
  }, [])

  // keep the end in view when the area changes its size while the list is at its end. Smaller
  // (the composer grows): the offset has not moved, so the end is measured with the old size.
  // Larger (the composer shrinks back after measuring its text from one row): that measure lays
  // the list out once with a taller area, and the engine's clamp of the offset leaves the list
  // short of its end; so whether it was at its end is taken from before the change, and the
  // scroll event of the change itself does not count.
  useEffect(() => {
    const el = ref.current!
    let height = el.clientHeight
    let atEnd = distanceToEnd(el, height) <= SHORT_DISTANCE
    const onScrolled = () => {
      if (el.clientHeight === height) atEnd = distanceToEnd(el, height) <= SHORT_DISTANCE
    }
    el.addEventListener('scroll', onScrolled, { passive: true })
    const observer = new ResizeObserver(() => {
      const previous = height
      height = el.clientHeight
      if (previous === height) return
      const wasAtEnd = height < previous ? distanceToEnd(el, previous) <= SHORT_DISTANCE : atEnd
      if (wasAtEnd) el.scrollTop = el.scrollHeight
    })
    observer.observe(el)
    return () => {
      observer.disconnect()
      el.removeEventListener('scroll', onScrolled)
    }
  }, [])

  const pageBy = useCallback(
    (direction: 1 | -1) => {
      const el = ref.current
      if (!el) return
      el.scrollTop += direction * el.clientHeight
      onScroll()
    },
    [onScroll],
  )
  useKeyBindingAction(KeybindAction.MessageList_PageUp, useCallback(() => pageBy(-1), [pageBy]))
  useKeyBindingAction(KeybindAction.MessageList_PageDown, useCallback(() => pageBy(1), [pageBy]))

  // jumps asked for from elsewhere
  useEffect(() => {
    const check = () => {
      const slot = svc.jumpRequest
      if (!slot || slot.accountId !== accountId || slot.chatId !== chat.id) return
      svc.jumpRequest = undefined
      void store.jumpToMessage(slot.jumpToMessageArgs)
    }
    const end = provide('checkJumpRequest', check, svc)
    check()
    return end
  })

  const seen = useSeenMarking(accountId, ref, store)

  const conversationType: ConversationType = useMemo(
    () => ({ hasMultipleParticipants: chat.chatType !== 'Single', isDeviceChat: chat.isDeviceChat, chatType: chat.chatType }),
    [chat.chatType, chat.isDeviceChat],
  )
  const displayContext = useMemo(() => ({ context: 'chat_messagelist' as const, accountId, chatId: chat.id, isDeviceChat: chat.isDeviceChat }), [accountId, chat.id, chat.isDeviceChat])

  return (
    <MessagesDisplayContext.Provider value={displayContext}>
      <div className="message-list-and-jump">
        <MessageListInner
          listRef={ref}
          state={state}
          store={store}
          chat={chat}
          accountId={accountId}
          conversationType={conversationType}
          observer={seen}
          onScroll={onScroll}
          label={tx('messages')}
        />
        <JumpDownButton accountId={accountId} chat={chat} store={store} shown={showJumpDown} stackEmpty={state.jumpToMessageStack.length === 0} />
      </div>
    </MessagesDisplayContext.Provider>
  )
}

type Anchor = { li: Element; top: number }

/** Puts `anchor` back where it stood: the offset takes the whole pixels of its move, the
 * list's top padding the rest (the fractions of laid-out heights that whole-pixel offsets lose). */
function keepInPlace(list: HTMLElement, anchor: Anchor, rest: { current: number }) {
  const moved = anchor.li.getBoundingClientRect().top - anchor.top
  if (moved === 0) return
  const whole = Math.ceil(moved - rest.current)
  rest.current += whole - moved
  list.querySelector<HTMLElement>(':scope > ol')?.style.setProperty('--anchor-rest', rest.current + 'px')
  if (whole !== 0) list.scrollTop += whole
}

/** The first item of the list whose bottom is below the view's top, and where it stands. */
function topmostShown(list: HTMLElement): Anchor | null {
  const items = list.querySelector(':scope > ol')?.children
  if (!items || items.length === 0) return null
  const top = list.getBoundingClientRect().top
  let lo = 0
  let hi = items.length - 1
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (items[mid].getBoundingClientRect().bottom > top) hi = mid
    else lo = mid + 1
  }
  return { li: items[lo], top: items[lo].getBoundingClientRect().top }
}

function useSeenMarking(accountId: AccountId, listRef: React.RefObject<HTMLDivElement | null>, store: MessageListStore): IntersectionObserver | null {
  const [observer, setObserver] = useState<IntersectionObserver | null>(null)
  useEffect(() => {
    const send = (ids: number[]) => {
      if (ids.length === 0) return
      void BackendRemote.rpc.markseenMsgs(accountId, ids).then(() => services.updateBadge?.())
    }
    const obs = new IntersectionObserver(
      entries => {
        if (!document.hasFocus() || store.scheduler.isLocked('scroll')) return
        setTimeout(() => {
          const ids: number[] = []
          for (const entry of entries) {
            if (!entry.isIntersecting) continue
            const id = Number((entry.target as HTMLElement).dataset.messageid)
            if (!Number.isInteger(id)) {
              log.error('seen marker without a message id', entry.target)
              continue
            }
            ids.push(id)
            obs.unobserve(entry.target)
          }
          send(ids)
        }, 0)
      },
      { threshold: [0, 1] },
    )
    const onFocus = () => {
      const list = listRef.current
      if (!list) return
      const ids: number[] = []
      for (const marker of list.querySelectorAll<HTMLElement>('.seen-marker')) {
        const rect = marker.getBoundingClientRect()
        if (rect.top >= 0 && rect.bottom <= window.innerHeight && rect.left >= 0 && rect.right <= window.innerWidth) {
          const id = Number(marker.dataset.messageid)
          if (Number.isInteger(id)) ids.push(id)
          obs.unobserve(marker)
        }
      }
      send(ids)
    }
    window.addEventListener('focus', onFocus)
    setObserver(obs)
    return () => {
      window.removeEventListener('focus', onFocus)
      obs.disconnect()
    }
  }, [accountId, listRef, store])
  return observer
}

const MessageListInner = React.memo(function MessageListInner({
  listRef,
  state,
  store,
  chat,
  accountId,
  conversationType,
  observer,
  onScroll,
  label,
}: {
  listRef: React.RefObject<HTMLDivElement | null>
  state: MessageListState
  store: MessageListStore
  chat: FullChat
  accountId: AccountId
  conversationType: ConversationType
  observer: IntersectionObserver | null
  onScroll: (event?: React.UIEvent) => void
  label: string
}) {
  const olRef = useRef<HTMLOListElement>(null)
  const view = activeView(state)
  // the browser notes an item's height in the frame after it is laid out; marked once that frame
  // is done, it may skip the item while it is away from the view, at that height. The marking
  // waits for an idle moment: it restyles and repaints every item it marks, which a frame asked
  // for at once would do right after a chat's first paint, ahead of its next page. A render
  // before it leaves it be (one after another would put it off for good); it marks only the
  // items of its frame, a later one's items may not have been through one yet
  const pending = useRef(new Set<() => void>())
  useEffect(() => {
    const set = pending.current
    return () => set.forEach(cancel => cancel())
  }, [])
  useLayoutEffect(() => {
    const set = pending.current
    const frame = requestAnimationFrame(() => {
      set.delete(cancelFrame)
      const items = [...(olRef.current?.querySelectorAll(':scope > li:not([data-sized])') ?? [])]
      if (items.length === 0) return
      const cancelIdle = whenIdle(() => {
        set.delete(cancelIdle)
        for (const li of items) if (li.isConnected) li.setAttribute('data-sized', '')
      }, 100)
      set.add(cancelIdle)
    })
    const cancelFrame = () => cancelAnimationFrame(frame)
    set.add(cancelFrame)
  })
  return (
    <div id="message-list" ref={listRef} onScroll={onScroll} className="message-list" data-testid="message-list" data-loaded={state.loaded}>
      <RovingTabindexProvider wrapperElementRef={olRef} entry="last">
        <ol ref={olRef} aria-label={label}>
          {state.loaded && state.messageListItems.length === 0 && <EmptyChatMessage chat={chat} />}
          {state.loaded &&
            view.map(item => (
              <ListItem
                key={item.kind === 'message' ? item.msg_id : 'd' + item.timestamp}
                item={item}
                entry={item.kind === 'message' ? state.messageCache[item.msg_id] : undefined}
                store={store}
                chat={chat}
                accountId={accountId}
                conversationType={conversationType}
                observer={observer}
              />
            ))}
        </ol>
      </RovingTabindexProvider>
    </div>
  )
})

// an item renders again only when its own record changes, not on every page or arrival
const ListItem = React.memo(function ListItem({
  item,
  entry,
  store,
  chat,
  accountId,
  conversationType,
  observer,
}: {
  item: MessageListItem
  entry: MessageLoadResult | undefined
  store: MessageListStore
  chat: FullChat
  accountId: AccountId
  conversationType: ConversationType
  observer: IntersectionObserver | null
}) {
  if (item.kind === 'dayMarker') return <DayMarker timestamp={item.timestamp} />
  if (!entry) {
    setTimeout(store.loadMissingMessages, 0)
    return (
      <li className="info-item placeholder" data-testid="loading-placeholder">
        <InfoItem text={'Loading Message ' + item.msg_id} />
      </li>
    )
  }
  if (entry.kind === 'loadingError') {
    return (
      <li className="info-item loading-error" data-testid="loading-error">
        <InfoItem text={'loading message ' + item.msg_id + ' failed: ' + entry.error} />
      </li>
    )
  }
  return (
    <li id={String(entry.id)} className={'message-wrapper ' + (entry.fromId === C.CONTACT_ID_SELF ? 'outgoing' : 'incoming')}>
      <Message accountId={accountId} chat={chat} message={entry} conversationType={conversationType} />
      {(entry.state === 10 || entry.state === 13) && <SeenMarker id={entry.id} observer={observer} />}
    </li>
  )
},
// a refetched list brings new item objects for the same items
(a, b) =>
  sameItem(a.item, b.item) &&
  a.entry === b.entry &&
  a.store === b.store &&
  a.chat === b.chat &&
  a.accountId === b.accountId &&
  a.conversationType === b.conversationType &&
  a.observer === b.observer)

function SeenMarker({ id, observer }: { id: number; observer: IntersectionObserver | null }) {
  const ref = useRef<HTMLDivElement>(null)
  useEffect(() => {
    const el = ref.current
    if (!observer || !el) return
    observer.observe(el)
    return () => observer.unobserve(el)
  }, [observer])
  return <div ref={ref} className="seen-marker" data-messageid={id} />
}

function InfoItem({ text }: { text: string }) {
  const ref = useRef<HTMLDivElement>(null)
  const roving = useRovingTabindex(ref)
  return (
    // one stop of the list's keyboard focus
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <div
      ref={ref}
      className={'info-message roving-tabindex ' + roving.className}
      tabIndex={roving.tabIndex} onFocus={roving.setAsActiveElement} onKeyDown={roving.onKeydown}>
      <div className="bubble">{text}</div>
    </div>
  )
}

export function dayMarkerText(timestampSeconds: number, tx: (key: string) => string, language: string, now = Date.now()): string {
  if (!isShowableTime(timestampSeconds * 1000)) return ''
  const date = new Date(timestampSeconds * 1000)
  const reference = new Date(now)
  const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
  const yesterday = new Date(reference)
  yesterday.setDate(reference.getDate() - 1)
  const text = sameDay(date, reference)
    ? tx('today')
    : sameDay(date, yesterday)
      ? tx('yesterday')
      : format(date, 'PPP', { locale: dateLocale(language) })
  return text.charAt(0).toLocaleUpperCase(language) + text.slice(1)
}

export function DayMarker({ timestamp }: { timestamp: number }) {
  const tx = useTranslationFunction()
  return (
    <li className="info-item day-marker" data-testid="day-marker">
      <InfoItem text={dayMarkerText(timestamp, tx, document.documentElement.lang || 'en')} />
    </li>
  )
}

export function emptyChatText(chat: FullChat, tx: (key: string, sub?: string | string[]) => string): string {
  if (chat.chatType === 'OutBroadcast') return tx('chat_new_channel_hint')
  if (chat.chatType === 'Group' && !chat.isContactRequest) return chat.isUnpromoted ? tx('chat_new_group_hint') : tx('chat_no_messages')
  if (chat.isSelfTalk) return tx('saved_messages_explain')
  if (chat.isDeviceChat) return tx('device_talk_explain')
  if (chat.isContactRequest) return tx('chat_no_messages')
  return tx('chat_new_one_to_one_hint', [chat.name, chat.name])
}

export function EmptyChatMessage({ chat }: { chat: FullChat }) {
  const tx = useTranslationFunction()
  return (
    <li className="empty-chat-message" data-testid="empty-chat">
      <div className="info-message">
        <div className="bubble">{emptyChatText(chat, tx)}</div>
      </div>
    </li>
  )
}

function JumpDownButton({ accountId, chat, store, shown, stackEmpty }: { accountId: AccountId; chat: FullChat; store: MessageListStore; shown: boolean; stackEmpty: boolean }) {
  const tx = useTranslationFunction()
  const [count, setCount] = useState(chat.freshMessageCounter)
  const current = useRef(chat)
  current.current = chat
  useEffect(() => setCount(chat.freshMessageCounter), [chat])
  useEffect(() => {
    // a burst of arrivals reads the count once more after the read under way, not once each
    const read = coalesced(async () => {
      const readFor = current.current
      const n = await BackendRemote.rpc.getFreshMsgCnt(accountId, chat.id)
      if (current.current === readFor) setCount(n)
    })
    const reread = (event: { chatId?: unknown }) => {
      if (event.chatId === chat.id) read()
    }
    const offs = [onAVEvent(accountId, 'IncomingMsg', reread), onAVEvent(accountId, 'MsgsNoticed', reread)]
    return () => offs.forEach(off => off())
  }, [accountId, chat.id])
  const text = count > 99 ? '99+' : String(count)
  const onClick = () => {
    void store.jumpToMessage({ msgId: undefined, highlight: true, focus: false, scrollIntoViewArg: 'center' })
    if (stackEmpty) backend.markChatAsSeen(accountId, chat.id)
  }
  return (
    <div className={'jump-down' + (shown ? '' : ' hidden')} data-testid="jump-down" hidden={!shown}>
      {count > 0 && (
        <span className={'counter' + (text.length === 3 ? ' three' : '')} aria-label={tx('chat_n_new_messages', String(count), { quantity: count })} data-testid="jump-down-counter">
          {text}
        </span>
      )}
      <button type="button" className="jump-down-button" aria-label={tx('menu_scroll_to_bottom')} onClick={onClick} data-testid="jump-down-button">
        <Icon icon={stackEmpty ? 'chevron-down' : 'arrow-left'} size={24} />
      </button>
    </div>
  )
}
