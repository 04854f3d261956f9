import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { keyDownEvent2Action, type KeyLike } from '../src/keybindings/keymap'
import { KeybindAction as A } from '../src/keybindings/actions'
import { combinationLabel, getKeybindings } from '../src/keybindings/cheatsheet'
import { chatSubtitle } from '../src/main-screen/chatSubtitle'
import { messageCountLabel, searchExcerpt, searchSectionHeights } from '../src/chat-list/searchText'
import { ChatRowCache } from '../src/chat-list/rowCache'
import { shortTimestamp } from '../src/chat-list/time'
import { connectivityState, Connectivity, debounceFirstAtOnce, leadingDebounce, scheduleOnlineChecks } from '../src/system-integration/connectivity'
import { DraftController, DRAFT_STORE_DELAY, replyToTarget, type DraftBackend } from '../src/composer/draft'
import { restoreKeptDrafts, storeBeforeLeaving } from '../src/composer/keptDrafts'
import { composerKeyAction } from '../src/composer/keys'
import { deliverTyping, endTyping, holdTyping } from '../src/composer/typeAhead'
import type { Contact, FullChat, Message } from '../src/backend/generated'

const target = (id = '') => ({ id }) as unknown as EventTarget
const key = (k: Partial<KeyLike> & { key: string }): KeyLike => ({
  code: '',
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  repeat: false,
  target: target(),
  ...k,
})

describe('keyDownEvent2Action', () => {
  const composer = target('composer-textarea')
  const search = target('chat-list-search')
  const row = (classes: string) => {
    const list = document.createElement('div')
    list.className = classes
    return list.appendChild(document.createElement('button'))
  }
  test.each<[string, Partial<KeyLike> & { key: string }, A | null]>([
    ['Alt+ArrowDown', { key: 'ArrowDown', altKey: true }, A.ChatList_SelectNextChat],
    ['Alt+ArrowUp', { key: 'ArrowUp', altKey: true }, A.ChatList_SelectPreviousChat],
    ['Ctrl+PageDown', { key: 'PageDown', ctrlKey: true }, A.ChatList_SelectNextChat],
    ['Ctrl+PageUp', { key: 'PageUp', ctrlKey: true }, A.ChatList_SelectPreviousChat],
    ['Ctrl+Tab', { key: 'Tab', ctrlKey: true }, A.ChatList_SelectNextChat],
    ['Ctrl+Shift+Tab', { key: 'Tab', ctrlKey: true, shiftKey: true }, A.ChatList_SelectPreviousChat],
    ['Ctrl+Shift+Tab as the desktop engine names it', { key: 'Unidentified', code: 'Tab', ctrlKey: true, shiftKey: true }, A.ChatList_SelectPreviousChat],
    ['another unnamed key with Ctrl', { key: 'Unidentified', code: 'IntlRo', ctrlKey: true }, null],
    ['Ctrl+F', { key: 'f', ctrlKey: true }, A.ChatList_FocusSearchInput],
    ['Cmd+Shift+F', { key: 'F', metaKey: true, shiftKey: true }, A.ChatList_SearchInChat],
    ['Ctrl+F on a Cyrillic layout', { key: 'а', code: 'KeyF', ctrlKey: true }, A.ChatList_FocusSearchInput],
    ['Ctrl+N', { key: 'n', ctrlKey: true }, A.NewChat_Open],
    ['Ctrl+M', { key: 'm', ctrlKey: true }, A.Composer_Focus],
    ['Cmd+M is not Control', { key: 'm', metaKey: true }, null],
    ['Ctrl+ArrowUp in the composer', { key: 'ArrowUp', ctrlKey: true, target: composer }, A.Composer_SelectReplyToUp],
    ['Meta+ArrowDown in the composer', { key: 'ArrowDown', metaKey: true, target: composer }, A.Composer_SelectReplyToDown],
    ['Ctrl+Meta+ArrowUp in the composer', { key: 'ArrowUp', ctrlKey: true, metaKey: true, target: composer }, null],
    ['Ctrl+ArrowUp elsewhere', { key: 'ArrowUp', ctrlKey: true }, null],
    ['Ctrl+comma', { key: ',', ctrlKey: true }, A.Settings_Open],
    ['Escape in the search', { key: 'Escape', target: search }, A.ChatList_ExitSearch],
    ['Escape in the composer', { key: 'Escape', target: composer }, A.Composer_CancelReply],
    ['Escape in the search results', { key: 'Escape', target: row('chat-list search') }, A.ChatList_ExitSearch],
    ['Escape in the chat list', { key: 'Escape', target: row('chat-list') }, null],
    ['Escape elsewhere', { key: 'Escape' }, null],
    ['Enter in the search', { key: 'Enter', target: search }, A.ChatList_FocusItems],
    ['ArrowDown in the search', { key: 'ArrowDown', target: search }, A.ChatList_FocusItems],
    ['F5', { key: 'F5' }, A.Debug_MaybeNetwork],
    ['PageUp in the composer', { key: 'PageUp', target: composer }, A.MessageList_PageUp],
    ['PageDown elsewhere', { key: 'PageDown' }, null],
    ['Ctrl+slash', { key: '/', ctrlKey: true }, A.KeybindingCheatSheet_Open],
    // held keys: only chat switching and paging repeat
    ['held Ctrl+PageDown', { key: 'PageDown', ctrlKey: true, repeat: true }, A.ChatList_SelectNextChat],
    ['held Alt+ArrowUp', { key: 'ArrowUp', altKey: true, repeat: true }, A.ChatList_SelectPreviousChat],
    ['held PageDown in the composer', { key: 'PageDown', repeat: true, target: composer }, A.MessageList_PageDown],
    ['held Ctrl+F', { key: 'f', ctrlKey: true, repeat: true }, null],
    ['held Ctrl+Tab', { key: 'Tab', ctrlKey: true, repeat: true }, null],
  ])('%s', (_name, event, action) => {
    expect(keyDownEvent2Action(key(event), false)).toBe(action)
  })

  test('nothing is an action while a context menu is open', () => {
    expect(keyDownEvent2Action(key({ key: 'n', ctrlKey: true }), true)).toBeNull()
  })
})

describe('cheat sheet', () => {
  test.each([
    [true, [['Enter'], ['Control', 'Enter']], [['Shift', 'Enter']]],
    [false, [['Control', 'Enter']], [['Enter'], ['Shift', 'Enter']]],
  ])('enterKeySends %s', (enterKeySends, send, newline) => {
    const entries = getKeybindings({ enterKeySends })
    expect(entries.find(e => e.title === 'send_message')!.keys).toEqual(send)
    expect(entries.find(e => e.title === 'insert_newline')!.keys).toEqual(newline)
  })
  test.each([
    ['en', false, ['Control', 'Shift', 'F'], 'Ctrl ^ + Shift ⇧ + F'],
    ['de', false, ['Control', 'ArrowUp'], 'Strg ^ + ↑'],
    ['en', true, ['Meta', 'Alt', 'Enter'], 'Command ⌘ + Option ⌥ + Enter ↵'],
  ])('%s (mac %s): %j', (language, mac, keys, label) => {
    expect(combinationLabel(keys, language, mac)).toBe(label)
  })
})

const tx = (k: string, s?: string | string[]) => (s ? `${k}(${[s].flat().join(',')})` : k)
const contact = (extra = {}) => ({ id: 20, address: 'bob@example.org', displayName: 'Bob', name: '', authName: '', color: '', profileImage: null, isVerified: false, status: '', wasSeenRecently: false, isBlocked: false, ...extra }) as Contact
const chat = (extra: Partial<FullChat>): FullChat =>
  ({ id: 12, name: 'x', chatType: 'Single', contacts: [contact()], contactIds: [20], isEncrypted: true, selfInGroup: true, isSelfTalk: false, isDeviceChat: false, mailingListAddress: null, ...extra }) as FullChat

describe('chat subtitle', () => {
  test.each<[string, Partial<FullChat>, string]>([
    ['group with members', { chatType: 'Group', contactIds: [1, 20, 21] }, 'n_members(3)'],
    ['group left with one member', { chatType: 'Group', contactIds: [20], selfInGroup: false }, '…'],
    ['bot', { contacts: [contact({ isBot: true })] }, 'bot'],
    ['mailing list with address', { chatType: 'Mailinglist', mailingListAddress: 'list@example.org' }, 'mailing_list – list@example.org'],
    ['mailing list without address', { chatType: 'Mailinglist' }, 'mailing_list'],
    ['incoming channel', { chatType: 'InBroadcast' }, 'channel'],
    ['outgoing channel', { chatType: 'OutBroadcast', contactIds: [20, 21] }, 'n_recipients(2)'],
    ['saved messages', { isSelfTalk: true }, 'chat_self_talk_subtitle'],
    ['device chat', { isDeviceChat: true }, 'device_talk_subtitle'],
    ['encrypted one-to-one', {}, ''],
    ['unencrypted one-to-one', { isEncrypted: false }, 'bob@example.org'],
    ['no contacts', { contacts: [] }, 'ErrTitle'],
    ['special chat', { id: 6 }, 'ErrTitle'],
  ])('%s', (_n, extra, expected) => {
    expect(chatSubtitle(chat(extra), tx)).toBe(expected)
  })
})

describe('search texts', () => {
  test('a match at 80 is shown from 60 after "..."', () => {
    const text = 'a'.repeat(80) + 'needle' + 'b'.repeat(10)
    expect(searchExcerpt(text, 'NEEDLE')).toEqual({ before: '...' + 'a'.repeat(20), match: 'needle', after: 'b'.repeat(10) })
  })
  test('an early match is shown from the start', () => {
    expect(searchExcerpt('hello world', 'world')).toEqual({ before: 'hello ', match: 'world', after: '' })
  })
  test.each([
    ['an emoji', 'a'.repeat(50) + '\u{1f600}'.repeat(20) + 'b', '\u{1f600}'.repeat(10) + 'b'],
    ['a letter and its marks', 'a'.repeat(60) + 'e' + '\u0301'.repeat(30), 'e' + '\u0301'.repeat(30)],
  ])('a late match is not shown from the middle of %s', (_n, head, shown) => {
    expect(searchExcerpt(head + 'hit', 'hit')).toEqual({ before: '...' + shown, match: 'hit', after: '' })
  })
  // lower-cased, a dotted capital I is two characters: the bold part moved off the match
  test('the match is bold where it stands after letters that lower-case to more characters', () => {
    expect(searchExcerpt('İİ İstanbul Hit', 'hit')).toEqual({ before: 'İİ İstanbul ', match: 'Hit', after: '' })
  })
  test.each([
    [1000, 'n_messages(1000+)'],
    [999, 'N_MESSAGES(999)'],
    [1, 'N_MESSAGES(1)'],
  ])('%i hits are labelled %s', (count, label) => {
    expect(messageCountLabel(count, tx)).toBe(label)
  })
  test('section heights: chats and contacts at most a third, messages the rest', () => {
    const rows = { chat: 64, contact: 64, message: 72, divider: 40 }
    expect(searchSectionHeights(600, { chats: 2, contacts: 10 }, rows, 1)).toEqual({ chats: 128, contacts: 160, messages: 600 - (120 + 128 + 160 + 72) })
  })
})

describe('row time', () => {
  const now = new Date(2026, 11, 17, 15, 0).getTime()
  test.each([
    ['today', new Date(2026, 11, 17, 9, 5).getTime(), new Date(2026, 11, 17, 9, 5).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })],
    ['yesterday', new Date(2026, 11, 16, 20, 0).getTime(), new Date(2026, 11, 16).toLocaleDateString(undefined, { weekday: 'short' })],
    ['this week', new Date(2026, 11, 12, 9, 0).getTime(), new Date(2026, 11, 12).toLocaleDateString(undefined, { weekday: 'short' })],
    ['older', new Date(2026, 10, 2, 9, 0).getTime(), new Date(2026, 10, 2).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })],
  ])('%s shows the form for its age', (_label, ms, shown) => {
    expect(shortTimestamp(ms, now)).toBe(shown)
  })
})

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>(r => (resolve = r))
  return { promise, resolve }
}

describe('chat row cache', () => {
  test('ten change events for one chat reload its row at most twice', async () => {
    const calls: number[][] = []
    const gates: ReturnType<typeof deferred<void>>[] = []
    const cache = new ChatRowCache(async ids => {
      calls.push(ids)
      const gate = deferred<void>()
      gates.push(gate)
      await gate.promise
      return Object.fromEntries(ids.map(id => [id, { kind: 'ArchiveLink', freshMessageCounter: calls.length }]))
    })
    const shown = cache.loadMissing([12])
    await vi.waitFor(() => expect(gates.length).toBe(1))
    gates[0].resolve()
    await shown
    // the first reloads at once, the nine others come while it runs: one more reload after it
    const runs = Array.from({ length: 5 }, () => cache.onItemChanged(12, [12]))
    await vi.waitFor(() => expect(gates.length).toBe(2))
    runs.push(...Array.from({ length: 5 }, () => cache.onItemChanged(12, [12])))
    gates[1].resolve()
    await vi.waitFor(() => expect(gates.length).toBe(3))
    gates[2].resolve()
    await Promise.all(runs)
    expect(calls).toEqual([[12], [12], [12]])
  })

  test('events that come one by one, each after its own round trip, share one reload after the first; a row never loaded is not loaded', async () => {
    const calls: number[][] = []
    const cache = new ChatRowCache(async ids => (calls.push(ids), Object.fromEntries(ids.map(id => [id, { kind: 'Error', id, error: '' }]))))
    await cache.loadMissing([10])
    const runs: Promise<void>[] = []
    for (let i = 0; i < 10; i++) {
      runs.push(cache.onItemChanged(10, [10, 11]), cache.onItemChanged(11, [10, 11]))
      await new Promise(r => setTimeout(r, 1))
    }
    await Promise.all(runs)
    // at once for the first event, once more for the nine after it
    expect(calls).toEqual([[10], [10], [10]])
  })

  test('the trash chat is ignored; an event without chat reloads the cached rows still listed', async () => {
    const calls: number[][] = []
    const cache = new ChatRowCache(async ids => (calls.push(ids), Object.fromEntries(ids.map(id => [id, { kind: 'Error', id, error: '' }]))))
    await cache.loadMissing([10, 11, 12])
    await cache.onItemChanged(3, [10, 11, 12])
    await cache.onItemChanged(undefined, [10, 12])
    expect(calls).toEqual([[10, 11, 12], [10, 12]])
    expect([...cache.rows.keys()]).toEqual([10, 12])
  })
})

describe('connectivity', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  test.each([
    [4000, Connectivity.CONNECTED],
    [3500, Connectivity.WORKING],
    [2999, Connectivity.CONNECTING],
    [1000, Connectivity.NOT_CONNECTED],
    [999, null],
  ])('core value %i', (value, level) => {
    expect(connectivityState(value)?.level ?? null).toBe(level)
  })

  test('nudges run on the leading edge; calls within 140 ms are dropped and restart the wait', () => {
    const fn = vi.fn()
    const nudge = leadingDebounce(fn, 140)
    nudge()
    vi.advanceTimersByTime(100)
    nudge()
    vi.advanceTimersByTime(100)
    nudge() // 100 ms after the dropped call
    expect(fn).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(140)
    nudge()
    expect(fn).toHaveBeenCalledTimes(2)
  })

  test('three quick connectivity events: the first is read at once, the last 300 ms after it', () => {
    const fn = vi.fn()
    const read = debounceFirstAtOnce(fn, 300)
    read()
    expect(fn).toHaveBeenCalledTimes(1)
    read()
    vi.advanceTimersByTime(100)
    read()
    vi.advanceTimersByTime(299)
    expect(fn).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(1)
    expect(fn).toHaveBeenCalledTimes(2)
  })

  test('online checks double from 150 ms up to 30,000 ms; finding the state offline nudges and stops', () => {
    const nudge = vi.fn()
    let state = Connectivity.CONNECTED
    const checked: number[] = []
    const start = Date.now()
    scheduleOnlineChecks(() => (checked.push(Date.now() - start), state), nudge)
    vi.advanceTimersByTime(150 + 300 + 600)
    expect(checked).toEqual([150, 450, 1050])
    state = Connectivity.NOT_CONNECTED
    vi.advanceTimersByTime(1200)
    expect(nudge).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(100000)
    expect(checked).toHaveLength(4)

    checked.length = 0
    state = Connectivity.CONNECTED
    scheduleOnlineChecks(() => (checked.push(0), state), nudge)
    vi.advanceTimersByTime(200000)
    // 150, 300 … 38400: the check at 38400 ms is the last one
    expect(checked).toHaveLength(9)
  })
})

describe('composer keys', () => {
  const k = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods })
  test.each<[string, ReturnType<typeof k>, boolean, string, string | null]>([
    ['Enter sends by setting', k('Enter'), true, 'x', 'send'],
    ['Enter is a line break otherwise', k('Enter'), false, 'x', null],
    ['Ctrl+Enter always sends', k('Enter', { ctrlKey: true }), false, 'x', 'send'],
    ['Cmd+Enter always sends', k('Enter', { metaKey: true }), false, 'x', 'send'],
    ['Shift+Enter never sends', k('Enter', { shiftKey: true }), true, 'x', null],
    ['ArrowUp in a blank input', k('ArrowUp'), true, '  ', 'arrow-up-empty'],
    ['ArrowUp with text', k('ArrowUp'), true, 'x', null],
    ['Ctrl+ArrowUp in a blank input', k('ArrowUp', { ctrlKey: true }), true, '', null],
  ])('%s', (_n, e, enterKeySends, text, action) => {
    expect(composerKeyAction(e, enterKeySends, text)).toBe(action)
  })
})

function draftBackend() {
  const stored = new Map<number, { text: string | null; file: string | null; quote: number | null }>()
  const log: string[] = []
  const pendingReads: { chatId: number; resolve: (m: Message | null) => void }[] = []
  let holdReads = false
  const backend: DraftBackend = {
    async getDraft(_a, chatId) {
      log.push(`get:${chatId}`)
      if (holdReads) return new Promise(resolve => pendingReads.push({ chatId, resolve }))
      const d = stored.get(chatId)
      return d ? ({ id: 1, text: d.text ?? '', file: d.file, fileName: 'f.png', fileBytes: 99, fileMime: 'image/png', viewType: d.file ? 'Image' : 'Text', vcardContact: null, quote: null } as unknown as Message) : null
    },
    async miscSetDraft(_a, chatId, text, file, _n, quote) {
      log.push(`set:${chatId}:${text}`)
      stored.set(chatId, { text, file, quote })
      return null
    },
    async removeDraft(_a, chatId) {
      log.push(`remove:${chatId}`)
      stored.delete(chatId)
      return null
    },
  }
  return { backend, stored, log, pendingReads, hold: (v: boolean) => (holdReads = v) }
}

describe('drafts', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  test('typed text is stored once after a quiet period of 15 s', async () => {
    const b = draftBackend()
    const c = new DraftController(b.backend, 1)
    await c.open(10, true)
    c.updateText(10, 'h')
    vi.advanceTimersByTime(DRAFT_STORE_DELAY - 1)
    c.updateText(10, 'hi')
    vi.advanceTimersByTime(DRAFT_STORE_DELAY - 1)
    expect(b.log).toEqual(['get:10'])
    vi.advanceTimersByTime(1)
    await vi.waitFor(() => expect(b.log).toEqual(['get:10', 'set:10:hi']))
  })

  test('changing the chat stores the pending draft of the old chat before reading the new one', async () => {
    const b = draftBackend()
    const c = new DraftController(b.backend, 1)
    await c.open(10, true)
    c.updateText(10, 'unsent')
    await c.open(11, true)
    expect(b.log).toEqual(['get:10', 'set:10:unsent', 'get:11'])
  })

  test('closing stores the pending draft; emptying the text removes the stored one', async () => {
    const b = draftBackend()
    b.stored.set(10, { text: 'old', file: null, quote: null })
    const c = new DraftController(b.backend, 1)
    await c.open(10, true)
    expect(c.draft?.text).toBe('old')
    c.updateText(10, '')
    await c.close()
    expect(b.log).toEqual(['get:10', 'remove:10'])
  })

  test('an answer for a chat that is no longer open is dropped', async () => {
    const b = draftBackend()
    b.hold(true)
    const c = new DraftController(b.backend, 1)
    const first = c.open(10, true)
    const second = c.open(11, true)
    b.pendingReads[1].resolve(null)
    await second
    b.pendingReads[0].resolve({ id: 1, text: 'late', file: null, quote: null, viewType: 'Text' } as unknown as Message)
    await first
    expect(c.draft).toMatchObject({ chatId: 11, text: '' })
  })

  test('a file is stored at once; the read back fills in the core fields and keeps local text', async () => {
    const b = draftBackend()
    const c = new DraftController(b.backend, 1)
    await c.open(10, true)
    c.updateText(10, 'caption')
    const adding = c.addFile('/tmp/p.png', 'p.png', 'Image')
    // typed while the store is on its way
    c.updateText(10, 'caption, longer')
    await adding
    expect(b.log).toEqual(['get:10', 'set:10:caption', 'get:10'])
    expect(c.draft).toMatchObject({ text: 'caption, longer', fileBytes: 99, fileMime: 'image/png' })
  })

  test('a chat where the user cannot send reads nothing and stores nothing', async () => {
    const b = draftBackend()
    const c = new DraftController(b.backend, 1)
    await c.open(10, false)
    c.updateText(10, 'x')
    await c.close()
    expect(b.log).toEqual([])
  })

  test('leaving stores the pending draft once and keeps it until answered; the next page stores what is still kept', async () => {
    const b = draftBackend()
    const c = new DraftController(b.backend, 1)
    await c.open(10, true)
    c.updateText(10, 'leaving')
    // hidden and then unloaded
    await Promise.all([storeBeforeLeaving(c), storeBeforeLeaving(c)])
    expect(b.log).toEqual(['get:10', 'set:10:leaving'])
    expect(sessionStorage.length).toBe(0)
    expect(c.hasPending).toBe(false)

    // a page whose store never arrives: the core does not answer before it is gone
    const cut = new DraftController({ ...b.backend, miscSetDraft: () => new Promise<null>(() => {}) }, 1)
    await cut.open(11, true)
    cut.updateText(11, 'cut off')
    void storeBeforeLeaving(cut)
    expect(sessionStorage.length).toBe(1)
    await restoreKeptDrafts(b.backend)
    expect(b.log).toEqual(['get:10', 'set:10:leaving', 'get:11', 'set:11:cut off'])
    expect(sessionStorage.length).toBe(0)
    // nothing kept, nothing stored
    await restoreKeptDrafts(b.backend)
    expect(b.log).toHaveLength(4)
  })

  test('text for another chat than the open one is refused', async () => {
    const b = draftBackend()
    const c = new DraftController(b.backend, 1)
    await c.open(10, true)
    c.updateText(11, 'wrong chat')
    expect(c.draft?.text).toBe('')
    expect(c.hasPending).toBe(false)
  })
})

describe('typing while a chat opens', () => {
  afterEach(() => {
    endTyping()
    document.body.replaceChildren()
  })
  const typeAt = (el: HTMLElement, text: string, init: KeyboardEventInit = {}) =>
    [...text].map(k => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }))).filter(d => !d).length
  /** An element put into the page, inside `parent` if given. */
  const put = <K extends keyof HTMLElementTagNameMap>(tag: K, id = '', parent?: keyof HTMLElementTagNameMap) => {
    const el = document.createElement(tag)
    el.id = id
    if (!parent) return document.body.appendChild(el)
    const outer = document.body.appendChild(document.createElement(parent))
    outer.setAttribute('open', '')
    return outer.appendChild(el)
  }

  test.each<[string, () => HTMLElement, KeyboardEventInit, number]>([
    ['the old input', () => put('textarea', 'composer-textarea'), {}, 2],
    ['a button', () => put('button'), {}, 2],
    ['the search field', () => put('input', 'chat-list-search'), {}, 0],
    ['a button of an open dialog', () => put('button', '', 'dialog'), {}, 0],
    ['a shortcut', () => put('textarea', 'composer-textarea'), { ctrlKey: true }, 0],
  ])('keys aimed at %s: held %d', (_name, make, init, held) => {
    const el = make()
    const got: string[] = []
    holdTyping(1, 200)
    expect(typeAt(el, 'hi', init)).toBe(held)
    deliverTyping(1, 200, t => got.push(t))
    expect(got.join('')).toBe(held ? 'hi' : '')
  })

  test('held text reaches only the chosen chat; typing goes on into it until its input has the focus', () => {
    const got: string[] = []
    holdTyping(1, 200)
    typeAt(document.body, 'ab')
    deliverTyping(1, 10, t => got.push(`10:${t}`))
    deliverTyping(2, 200, t => got.push(`other account:${t}`))
    expect(got).toEqual([])
    deliverTyping(1, 200, t => got.push(t))
    typeAt(document.body, 'c')
    expect(got).toEqual(['ab', 'c'])
    const input = put('textarea', 'composer-textarea')
    input.focus()
    expect(typeAt(input, 'd')).toBe(0)
    typeAt(document.body, 'e')
    expect(got).toEqual(['ab', 'c'])
  })

  test('a chat that cannot be written in, or none chosen any more, drops what was held', () => {
    const got: string[] = []
    holdTyping(1, 200)
    typeAt(document.body, 'ab')
    deliverTyping(1, 200, null)
    expect(typeAt(document.body, 'c')).toBe(0)
    holdTyping(1, 201)
    typeAt(document.body, 'x')
    endTyping()
    deliverTyping(1, 201, t => got.push(t))
    expect(got).toEqual([])
  })
})

describe('reply-to by keyboard', () => {
  test.each<[string, number[], number | null, 'up' | 'down', number | null | undefined]>([
    ['up without quote takes the newest', [3, 5, 8], null, 'up', 8],
    ['down without quote does nothing', [3, 5, 8], null, 'down', undefined],
    ['up moves to the older one', [3, 5, 8], 8, 'up', 5],
    ['down moves to the newer one', [3, 5, 8], 3, 'down', 5],
    ['down on the newest drops the quote', [3, 5, 8], 8, 'down', null],
    ['up on the oldest does nothing', [3, 5, 8], 3, 'up', undefined],
    ['a quote not among the candidates is dropped', [3, 5, 8], 4, 'up', null],
    ['no candidates, nothing happens', [], null, 'up', undefined],
  ])('%s', (_n, candidates, quoted, direction, expected) => {
    expect(replyToTarget(candidates, quoted, direction)).toBe(expected)
  })
})

import { appIconDataUrl, NotificationKind, NotificationQueue, type NotificationDeps } from '../src/system-integration/notifications'
import { countBadge } from '../src/system-integration/badge'
import type { AvNotification } from '../runtime/types'

describe('notifications', () => {
  type Opts = { muted?: number[]; groups?: number[]; content?: boolean; mentions?: boolean; focus?: boolean; openChat?: number; enabled?: boolean }
  function setup(o: Opts = {}) {
    const shown: AvNotification[] = []
    const messages: Record<number, any> = {}
    const rpc = {
      isChatMuted: async (_a: number, c: number) => (o.muted ?? []).includes(c),
      getBasicChatInfo: async (_a: number, c: number) => ({ id: c, name: '', profileImage: null, chatType: (o.groups ?? []).includes(c) ? 'Group' : 'Single' }),
      getMessage: async (_a: number, id: number) => messages[id] ?? { id, fromId: 20, quote: null, systemMessageType: 'Unknown', parentId: null },
      getMessageNotificationInfo: async (_a: number, id: number) => ({ chatName: `chat of ${id}`, chatProfileImage: null, summaryPrefix: 'Bob', summaryText: `text ${id}`, image: null, imageMimeType: null }),
      getWebxdcInfo: async () => ({ name: 'Poll', icon: 'icon.svg', document: '', summary: '', sourceCodeUrl: '', internetAccess: false }),
      getWebxdcBlob: async () => 'PHN2Zz4=',
      getContact: async () => ({ displayName: 'Carol' }),
      getFullChatById: async () => ({}),
    }
    const deps: NotificationDeps = {
      rpc: rpc as unknown as NotificationDeps['rpc'],
      show: n => void shown.push(n),
      tx: (k, s) => (s ? `${k}(${[s].flat().join(',')})` : k),
      settings: () => ({ notifications: o.enabled ?? true, showNotificationContent: o.content ?? true, isMentionsEnabled: o.mentions ?? true }),
      accountMuted: () => false,
      selectedAccountId: () => 1,
      openChatId: () => o.openChat,
      windowHasFocus: () => o.focus ?? false,
    }
    return { queue: new NotificationQueue(deps), shown, messages }
  }
  const msg = (chatId: number, messageId: number) => ({ chatId, messageId, kind: NotificationKind.Message, eventText: '' })

  test('two at start give one grouped; then three give three and four give one grouped', async () => {
    const { queue, shown } = setup()
    queue.queue(1, msg(10, 1))
    queue.queue(1, msg(10, 2))
    await queue.flush(1)
    expect(shown.map(n => [n.title, n.body, n.chatId, n.messageId])).toEqual([['chat of 1', 'chat_n_new_messages(2)', 10, 0]])
    shown.length = 0
    for (const id of [3, 4, 5]) queue.queue(1, msg(10 + id, id))
    await queue.flush(1)
    expect(shown.map(n => n.body)).toEqual(['Bob: text 3', 'Bob: text 4', 'Bob: text 5'])
    shown.length = 0
    for (const id of [6, 7, 8, 9]) queue.queue(1, msg(10 + id, id))
    await queue.flush(1)
    expect(shown.map(n => [n.title, n.body, n.chatId])).toEqual([['new_messages', 'n_messages_in_m_chats(4,4)', 0]])
  })

  test.each([
    ['a reply to the own message in a muted group is shown', 12, [12], 1],
    ['the same in a muted one-to-one chat is not', 13, [], 0],
  ])('%s', async (_n, chatId, groups, count) => {
    const { queue, shown, messages } = setup({ muted: [12, 13], groups })
    messages[50] = { id: 50, fromId: 20, quote: { kind: 'WithMessage', messageId: 40 } }
    messages[40] = { id: 40, fromId: 1, quote: null }
    queue.limit = 3
    queue.queue(1, msg(chatId, 50))
    await queue.flush(1)
    expect(shown).toHaveLength(count)
  })

  test('four messages, two of them in a muted chat: two single notifications', async () => {
    const { queue, shown } = setup({ muted: [12] })
    queue.limit = 3
    ;[msg(11, 1), msg(12, 2), msg(12, 3), msg(14, 4)].forEach(n => queue.queue(1, n))
    await queue.flush(1)
    expect(shown.map(n => n.messageId)).toEqual([1, 4])
  })

  test.each([
    [true, 0],
    [false, 1],
  ])('the open chat with focus %s gives %i notifications', async (focus, count) => {
    const { queue, shown } = setup({ focus, openChat: 10 })
    queue.queue(1, msg(10, 1))
    await queue.flush(1)
    expect(shown).toHaveLength(count)
  })

  test('content off: a reaction shows the product name and the generic text', async () => {
    const { queue, shown } = setup({ content: false })
    queue.queue(1, { chatId: 10, messageId: 1, kind: NotificationKind.Reaction, eventText: '👍', contactId: 30 })
    await queue.flush(1)
    expect(shown.map(n => [n.title, n.body, n.icon])).toEqual([['Avelin', 'notify_new_message', null]])
  })

  test('reaction and app-info texts', async () => {
    const { queue, shown } = setup()
    queue.limit = 3
    queue.queue(1, { chatId: 10, messageId: 1, kind: NotificationKind.Reaction, eventText: '👍', contactId: 30 })
    queue.queue(1, { chatId: 10, messageId: 2, kind: NotificationKind.WebxdcInfo, eventText: 'Carol voted' })
    await queue.flush(1)
    expect(shown.map(n => [n.body, n.icon])).toEqual([
      ['reaction_by_other(Carol,👍,text 1)', null],
      ['Poll: Carol voted', 'data:image/svg+xml;base64,PHN2Zz4='],
    ])
  })

  test('notifications turned off for the app queue nothing', async () => {
    const { queue, shown } = setup({ enabled: false })
    queue.queue(1, msg(10, 1))
    await queue.flush(1)
    expect(shown).toHaveLength(0)
  })

  // the type of an app icon comes from its name; the extension alone is no type
  test.each([
    ['icon.png', 'data:image/png;base64,QQ=='],
    ['icon.jpg', 'data:image/jpeg;base64,QQ=='],
    ['icon.svg', 'data:image/svg+xml;base64,QQ=='],
    ['icon.txt', null],
    ['icon', null],
  ])('app icon %s', async (name, url) => {
    expect(await appIconDataUrl(name, 'QQ==')).toBe(url)
  })
})

describe('badge', () => {
  const fresh = async (id: number) => ({ 1: 3, 2: 5, 3: 2 })[id] ?? 0
  test.each<[string, number[], number[], boolean, number | undefined, number]>([
    ['every account, a muted one counts 0', [1, 2, 3], [2], true, 1, 5],
    ['sync off counts the selected account alone, muted or not', [1, 2, 3], [2], false, 2, 5],
    ['sync off without a selected account counts all', [1, 2, 3], [], false, undefined, 10],
  ])('%s', async (_n, ids, muted, sync, selected, count) => {
    expect(await countBadge(ids, fresh, id => muted.includes(id), sync, selected)).toBe(count)
  })
})
