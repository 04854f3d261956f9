import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest'

vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc: {} } }))
vi.mock('../runtime/runtime', () => ({ runtime: {} }))

import { getExtension, imageHeight, imageWidth, isRunnableFile } from '../src/message/attachmentRules'
import { visibleReactions, emojiPlaces } from '../src/message/reactionPlaces'
import { getLinkDestination, jumboSize, parseElements } from '../src/message/tokens'
import { lookAlikeLink, type LookAlike } from '../src/message/lookAlike'
import lookAlikeTable from './look-alike-links.json'
import { isMessageEditable, mapCoreMsgStatus2String } from '../src/message/status'
import { onDownload, openAttachmentInShell, openDecision } from '../src/message/messageFunctions'
import { runtime } from '../runtime/runtime'
import { formatRelativeTime, fullDateTime, TimestampUpdater } from '../src/contacts/relativeTime'
import { shortTimestamp } from '../src/chat-list/time'
import { dateLocale, loadDateLocale } from '../src/contacts/dateLocales'
import { unknownErrorToString } from '../src/contacts/errors'
import { dayMarkerText, emptyChatText } from '../src/message-list/MessageList'
import type { FullChat, Message } from '../src/backend/generated'

const lookAlikeCases = lookAlikeTable as { what: string; url: string; text: string; warn: LookAlike | null }[]

process.env.TZ = 'Europe/Berlin'

describe('image heights before loading', () => {
  test.each([
    [1000, 500, false, 225],
    [100, 100, false, 200],
    [300, 1000, false, 450],
    [50, 100, false, 400],
    [2000, 100, false, 50],
    [0, 500, false, null],
    [800, 0, false, null],
    [0, 0, true, 200],
    [1000, 1000, true, 200],
  ])('%i×%i sticker %s → %s', (w, h, sticker, expected) => {
    expect(imageHeight(w, h, sticker)).toBe(expected)
  })

  // the width beside it: the picture's own proportion, within the bubble's bounds
  test.each([
    [1000, 500, 450],
    [640, 400, 450],
    [100, 100, 200],
    [300, 1000, 200],
    [50, 100, 200],
    [2000, 100, 450],
    [0, 500, null],
  ])('%i×%i → %s wide', (w, h, expected) => {
    expect(imageWidth(w, h, imageHeight(w, h))).toBe(expected)
  })
})

describe('reaction places', () => {
  const distinct = (n: number) => Array.from({ length: n }, (_, i) => ({ emoji: String.fromCodePoint(0x1f600 + i), count: i + 1, isFromSelf: false }))
  test.each([
    ['450 px, 8 distinct: all, no overflow', 450, 8, 8, 0],
    ['450 px, 10 distinct: 7 and the rest', 450, 10, 7, 8 + 9 + 10],
    ['234 px, 1', 234, 1, 1, 0],
    ['234 px, exactly 2', 234, 2, 2, 0],
    ['234 px, 3', 200, 3, 1, 2 + 3],
  ])('%s', (_n, width, n, shown, overflow) => {
    const v = visibleReactions(distinct(n), width)
    expect([v.shown.length, v.overflow]).toEqual([shown, overflow])
  })
  test('places by width', () => {
    expect([emojiPlaces(450), emojiPlaces(234), emojiPlaces(235), emojiPlaces(251)]).toEqual([7, 1, 1, 2])
  })
})

describe('tokens of message texts', () => {
  const kinds = (text: string) => parseElements(text).map(e => [e.t, e.v])
  test.each([
    ['bot command after a space', 'try /start now', [['text', 'try '], ['botcommand', '/start'], ['text', ' now']]],
    ['bot command at the start with host', '/help@bot.example', [['botcommand', '/help@bot.example']]],
    ['slash inside a word', 'and/or', [['text', 'and/or']]],
    ['slash before digits', 'page /12', [['text', 'page /12']]],
    ['hashtag', 'see #tag', [['text', 'see '], ['hashtag', '#tag']]],
    ['e-mail', 'to a@b.org', [['text', 'to '], ['email', 'a@b.org']]],
    ['line breaks', 'a\nb', [['text', 'a'], ['nl', '\n'], ['text', 'b']]],
  ])('%s', (_n, text, expected) => {
    expect(kinds(text)).toEqual(expected)
  })

  test.each([
    ['bare domain gets https', 'example.org', false, 'https://example.org', false],
    ['full address stays', 'https://example.org/a?b=1', true, 'https://example.org/a?b=1', false],
    ['non-ASCII host is suspicious', 'münchen.example', false, 'https://münchen.example', true],
    ['upper-case host is not', 'https://Example.org', true, 'https://Example.org', false],
    ['an already-punycode host is suspicious', 'xn--80ak6aa92e.com', false, 'https://xn--80ak6aa92e.com', true],
  ])('%s', (_n, text, scheme, target, suspicious) => {
    const d = getLinkDestination(text, scheme)
    expect(d.target).toBe(target)
    expect(d.punycode !== null).toBe(suspicious)
  })
  // the HTML mail view tests its own check against the same table
  test.each(lookAlikeCases.map((c) => [c.what, c] as const))('look-alike: %s', (_n, c) => {
    expect(lookAlikeLink(c.url, c.text)).toEqual(c.warn)
  })
  test('a suspicious link carries the ASCII host and address', () => {
    expect(getLinkDestination('münchen.example', false).punycode).toEqual({
      ascii_hostname: 'xn--mnchen-3ya.example',
      punycode_encoded_url: 'https://xn--mnchen-3ya.example/',
      original_hostname_or_full_url: 'münchen.example',
    })
  })

  test.each([
    ['👍', 'jumbo'],
    ['👍👍', 'jumbo'],
    ['👍👍👍', 'large'],
    ['👍👍👍👍', 'large'],
    ['😀😀😀😀😀', 'medium'],
    ['😀😀😀😀😀😀', 'medium'],
    ['😀😀😀😀😀😀😀', 'small'],
    ['😀😀😀😀😀😀😀😀', 'small'],
    ['😀😀😀😀😀😀😀😀😀', null],
    ['👍🏽👍🏽👍🏽', 'large'],
    ['🇩🇪🇫🇷', 'jumbo'],
    ['👍 ok', null],
    ['ok', null],
  ])('emoji size of %s', (text, size) => {
    expect(jumboSize(text)).toBe(size)
  })
})

describe('file badges', () => {
  test.each([
    ['report', 'application/pdf', 'pdf'],
    ['report.PDF', 'application/pdf', 'PDF'],
    ['blob', 'application/octet-stream', ''],
    ['name.', 'image/png', 'png'],
    [null, null, ''],
  ])('%s %s → %s', (name, type, ext) => {
    expect(getExtension(name, type)).toBe(ext)
  })
})

describe('opening received files', () => {
  const incoming = { file: '/b/x', fromId: 12 }
  test.each([
    ['photo.jpg', 'image/jpeg', 12, 'ask'],
    ['report.pdf', 'application/pdf', 12, 'ask'],
    ['report.pdf', 'application/pdf', 1, 'open'],
    ['evil.desktop', 'text/plain', 12, 'refuse'],
    ['setup.SH', null, 12, 'refuse'],
    ['tool.AppImage', 'application/octet-stream', 12, 'refuse'],
    ['run.jar', null, 1, 'refuse'],
    ['x.exe', null, 12, 'refuse'],
    ['x.msi', null, 12, 'refuse'],
    ['x.bat', null, 12, 'refuse'],
    ['x.deb', null, 12, 'refuse'],
    ['x.run', null, 12, 'refuse'],
    ['harmless', 'application/x-desktop', 12, 'refuse'],
    ['harmless', 'application/x-shellscript', 12, 'refuse'],
    ['harmless', 'application/x-executable', 12, 'refuse'],
    ['harmless', 'application/x-msdownload', 12, 'refuse'],
    ['harmless', 'application/java-archive', 12, 'refuse'],
    ['harmless', 'application/vnd.appimage', 12, 'refuse'],
    // what a reader takes for the extension counts
    ['invoice\u202efdp.exe', 'application/pdf', 12, 'refuse'],
    ['invoice\u2067pdf\u200f.\u200fexe\u2069', 'application/pdf', 12, 'refuse'],
    ['setup.exe\u200b', 'application/pdf', 12, 'refuse'],
    ['setup.e\u00adxe', 'application/pdf', 12, 'refuse'],
    ['run.sh.', null, 12, 'refuse'],
    ['run.sh  ', null, 12, 'refuse'],
    ['invoice\u202eexe.pdf', 'application/pdf', 12, 'ask'],
  ])('%j (%s) from %i: %s', (fileName, fileMime, fromId, decision) => {
    expect(openDecision({ ...incoming, fileName, fileMime, fromId })).toBe(decision)
  })
  test('a program name inside a longer name is not a program', () => {
    expect(isRunnableFile('notes.sh.txt', 'text/plain')).toBe(false)
  })

  // a direction control would reorder the name and the rest of the sentence after it
  test.each([
    ['invoice\u202efdp.exe', 'application/pdf', 'attachment_refused_runnable(invoicefdp.exe)'],
    ['invoice\u202efdp.html', 'text/html', 'ask_open_attachment(invoicefdp.html|text/html)'],
    ['a\u2067b\u2069\u200f.txt', 'text/plain\u202e', 'ask_open_attachment(ab.txt|text/plain)'],
  ])('the question about %j names it in its real order', async (fileName, fileMime, text) => {
    const shown: string[] = []
    const openDialog = ((_c: unknown, props: { message: string; cb?: (yes: boolean) => void }) => {
      shown.push(props.message)
      props.cb?.(false)
    }) as never
    const tx = ((key: string, subs: string | string[]) => key + '(' + [subs].flat().join('|') + ')') as never
    await openAttachmentInShell({ file: '/b/x', fileName, fileMime, fromId: 12 }, openDialog, tx)
    expect(shown).toEqual([text])
  })

  test('an exported file is offered under the name the message showed', async () => {
    const saved: string[] = []
    Object.assign(runtime, { downloadFile: async (_path: string, name: string) => void saved.push(name) })
    await onDownload({ file: '/b/x', fileName: 'invoice\u2067pdf\u200f.\u200fexe\u2069' })
    expect(saved).toEqual(['invoicepdf.exe'])
  })
})

describe('message states and editing', () => {
  test.each([
    [24, 'error'],
    [20, 'sending'],
    [18, 'sending'],
    [19, 'draft'],
    [26, 'delivered'],
    [28, 'read'],
    [10, 'in_fresh'],
    [16, 'in_seen'],
    [13, 'in_noticed'],
    [0, ''],
    [99, ''],
  ])('state %i → "%s"', (state, name) => {
    expect(mapCoreMsgStatus2String(state)).toBe(name)
  })

  const own: Pick<Message, 'fromId' | 'text' | 'isInfo' | 'hasHtml' | 'viewType'> = { fromId: 1, text: 'hi', isInfo: false, hasHtml: false, viewType: 'Text' }
  const chat = { isEncrypted: true, canSend: true }
  test.each([
    ['own text in an encrypted chat', own, chat, true],
    ['someone else', { ...own, fromId: 12 }, chat, false],
    ['unencrypted chat', own, { ...chat, isEncrypted: false }, false],
    ['no text', { ...own, text: '' }, chat, false],
    ['cannot send', own, { ...chat, canSend: false }, false],
    ['info message', { ...own, isInfo: true }, chat, false],
    ['with HTML', { ...own, hasHtml: true }, chat, false],
    ['a call', { ...own, viewType: 'Call' as const }, chat, false],
  ])('%s', (_n, m, c, editable) => {
    expect(isMessageEditable(m, c)).toBe(editable)
  })
})

describe('relative time', () => {
  // the interface loads a language's date locale when it takes that language
  beforeAll(() => loadDateLocale('de'))
  test('date locales: US English until one is loaded, regions fall back to their language', async () => {
    expect(dateLocale('fr').code).toBe('en-US')
    await loadDateLocale('fr_CA')
    await loadDateLocale('fr-xx')
    expect([dateLocale('fr_CA').code, dateLocale('fr-XX').code, dateLocale('en').code, dateLocale('xx').code]).toEqual(['fr-CA', 'fr', 'en-US', 'en-US'])
  })
  const tx = (key: string, sub?: string | string[]) => (sub ? `${key}(${sub})` : key === 'timestamp_format_m_desktop' ? '' : key)
  // Wednesday 2026-06-17 12:00 in Berlin
  const now = new Date('2026-06-17T12:00:00+02:00').getTime()
  const at = (iso: string) => new Date(iso).getTime()
  test.each([
    ['now', at('2026-06-17T11:59:30+02:00'), false, 'en', 'now'],
    ['minutes', at('2026-06-17T11:30:00+02:00'), false, 'en', 'n_minutes(30)'],
    ['hours', at('2026-06-17T09:00:00+02:00'), false, 'en', 'n_hours(3)'],
    ['yesterday evening: weekday', at('2026-06-16T23:00:00+02:00'), true, 'en', 'Tue 11:00 PM'],
    ['weekday in German', at('2026-06-15T08:00:00+02:00'), true, 'de', 'Mo. 08:00'],
    ['a week ago: month and day', at('2026-06-09T08:00:00+02:00'), false, 'en', 'Jun 9'],
    ['month and day in German', at('2026-06-09T08:00:00+02:00'), true, 'de', 'Juni 9 08:00'],
    ['last year, few days ago', at('2025-12-30T08:00:00+01:00'), false, 'en', 'Dec 30, 2025'],
  ])('%s', (_n, ts, extended, language, text) => {
    const localTx = language === 'de' ? (k: string, s?: string | string[]) => (k === 'timestamp_format_m_desktop' ? 'MMMM d' : tx(k, s)) : tx
    expect(formatRelativeTime(ts, extended, localTx, now, language)).toBe(text)
  })
  test('last year even a few days ago, from a January date', () => {
    const jan2 = new Date('2027-01-02T10:00:00+01:00').getTime()
    expect(formatRelativeTime(at('2026-12-30T10:00:00+01:00'), false, tx, jan2, 'en')).toBe('Dec 30, 2026')
  })

  // a peer's Date header can be years past what a Date holds; the formatters throw on those
  test.each([1e20, -8.64e15 - 1, Number.MAX_SAFE_INTEGER * 1000, NaN, Infinity])('a time no date can hold, %d ms, shows as nothing', ms => {
    expect([formatRelativeTime(ms, true, tx, now, 'en'), fullDateTime(ms, 'en'), shortTimestamp(ms, now), dayMarkerText(ms / 1000, tx, 'en', now)]).toEqual(['', '', '', ''])
  })

  test('day markers: today, yesterday, otherwise the long date', () => {
    const key = (k: string) => (k === 'today' ? 'today' : k === 'yesterday' ? 'yesterday' : k)
    const s = (iso: string) => new Date(iso).getTime() / 1000
    expect(dayMarkerText(s('2026-06-17T01:00:00+02:00'), key, 'en', now)).toBe('Today')
    expect(dayMarkerText(s('2026-06-16T23:59:00+02:00'), key, 'en', now)).toBe('Yesterday')
    expect(dayMarkerText(s('2026-06-01T10:00:00+02:00'), key, 'en', now)).toBe('June 1st, 2026')
    expect(dayMarkerText(s('2026-06-01T10:00:00+02:00'), key, 'de', now)).toBe('1. Juni 2026')
  })
})

describe('live timestamps', () => {
  afterEach(() => vi.useRealTimers())
  test('younger than a day registers, older renders once', () => {
    const table = new TimestampUpdater()
    const now = 1_000_000_000_000
    const update = vi.fn()
    const off = table.register(now - 30 * 60_000, now, update)
    expect(table.register(now - 25 * 3600_000, now, update)).toBeNull()
    table.run()
    expect(update).toHaveBeenCalledTimes(1)
    off!()
    table.run()
    expect(update).toHaveBeenCalledTimes(1)
  })
  test('the key counter goes back to 0 once it reached 999', () => {
    const table = new TimestampUpdater()
    for (let i = 0; i < 999; i++) table.register(5, 5, () => {})
    expect(table.size).toBe(999)
    table.run()
    expect(table.nextCounter).toBe(0)
    // a key reused after the reset replaces nothing that is still registered under a new stamp
    table.register(6, 6, () => {})
    expect(table.size).toBe(1000)
  })
})

describe('errors as text', () => {
  class Custom {
    toString() {
      return 'custom text'
    }
  }
  test.each([
    ['string', 'boom', 'Error: boom'],
    ['null', null, 'Error: null'],
    ['number', 3, 'Error: 3'],
    ['error object', new Error('bad'), 'bad'],
    ['core reply', { message: 'no such chat', code: -1 }, 'no such chat'],
    ['own text conversion', new Custom(), 'custom text'],
    ['plain object', { a: 1 }, 'Error: [object Object]'],
  ])('%s', (_n, value, text) => {
    expect(unknownErrorToString(value)).toBe(text)
  })
})

describe('empty chat hints', () => {
  const base = { name: 'Bea', chatType: 'Single', isContactRequest: false, isUnpromoted: false, isSelfTalk: false, isDeviceChat: false } as FullChat
  const tx = (k: string, s?: string | string[]) => (s ? `${k}(${s})` : k)
  test.each([
    ['channel', { chatType: 'OutBroadcast' }, 'chat_new_channel_hint'],
    ['unpromoted group', { chatType: 'Group', isUnpromoted: true }, 'chat_new_group_hint'],
    ['group', { chatType: 'Group' }, 'chat_no_messages'],
    ['group contact request', { chatType: 'Group', isContactRequest: true }, 'chat_no_messages'],
    ['saved messages', { isSelfTalk: true }, 'saved_messages_explain'],
    ['device chat', { isDeviceChat: true }, 'device_talk_explain'],
    ['contact request', { isContactRequest: true }, 'chat_no_messages'],
    ['one to one', {}, 'chat_new_one_to_one_hint(Bea,Bea)'],
  ])('%s', (_n, extra, text) => {
    expect(emptyChatText({ ...base, ...extra } as FullChat, tx)).toBe(text)
  })
})
