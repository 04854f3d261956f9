import { beforeEach, describe, expect, test, vi } from 'vitest'

// the account's events, delivered by hand
const listeners = vi.hoisted(() => new Map<string, Set<(e: unknown) => void>>())
vi.mock('../src/backend-com', () => ({
  onAVEvent: (accountId: number, kind: string, fn: (e: unknown) => void) => {
    const key = `${accountId}:${kind}`
    if (!listeners.has(key)) listeners.set(key, new Set())
    listeners.get(key)!.add(fn)
    return () => listeners.get(key)!.delete(fn)
  },
}))
const emit = (accountId: number, kind: string, event: object) => listeners.get(`${accountId}:${kind}`)?.forEach(l => l({ kind, ...event }))
const subscribed = () => [...listeners.values()].reduce((n, s) => n + s.size, 0)

import { endOpening, startOpening, takeOpening } from '../src/chat/opening'

const reads = (tag: string) => ({
  chat: () => Promise.resolve(`chat ${tag}`),
  list: () => Promise.resolve(`list ${tag}`),
  draft: () => Promise.resolve(`draft ${tag}`),
})

beforeEach(() => endOpening(1, 10))

describe('the reads of a chosen chat', () => {
  test('each part takes its read once, for its own account and chat only', async () => {
    startOpening(1, 10, reads('a'))
    expect(takeOpening(2, 10, 'chat')).toBeUndefined()
    expect(takeOpening(1, 11, 'chat')).toBeUndefined()
    await expect(takeOpening(1, 10, 'chat')).resolves.toBe('chat a')
    expect(takeOpening(1, 10, 'chat')).toBeUndefined()
    await expect(takeOpening(1, 10, 'draft')).resolves.toBe('draft a')
    await expect(takeOpening(1, 10, 'list')).resolves.toBe('list a')
    // all taken: nothing listens any more
    expect(subscribed()).toBe(0)
  })

  test('a later choice or the opened chat drops what was not taken', async () => {
    startOpening(1, 10, reads('a'))
    startOpening(1, 11, reads('b'))
    expect(takeOpening(1, 10, 'list')).toBeUndefined()
    await expect(takeOpening(1, 11, 'list')).resolves.toBe('list b')
    endOpening(1, 10)
    await expect(takeOpening(1, 11, 'draft')).resolves.toBe('draft b')
    endOpening(1, 11)
    expect(takeOpening(1, 11, 'chat')).toBeUndefined()
    expect(subscribed()).toBe(0)
  })

  test.each([
    ['an arrival in the chat', 'IncomingMsg', { chatId: 10, msgId: 5 }, ['list'], ['chat', 'draft']],
    ['a change of messages in any chat', 'MsgsChanged', { chatId: 0, msgId: 0 }, ['list'], ['chat', 'draft']],
    ['a reaction in the chat', 'ReactionsChanged', { chatId: 10, msgId: 5 }, ['list'], ['chat', 'draft']],
    ['a change of the chat', 'ChatModified', { chatId: 10 }, ['chat'], ['list', 'draft']],
    ['a change of contacts', 'ContactsChanged', { contactId: 4 }, ['chat'], ['list', 'draft']],
    ['an arrival in another chat', 'IncomingMsg', { chatId: 12, msgId: 5 }, [], ['chat', 'list', 'draft']],
    ['a change of another chat', 'ChatModified', { chatId: 12 }, [], ['chat', 'list', 'draft']],
  ] as const)('%s drops %j and keeps %j', (_, kind, event, dropped, kept) => {
    startOpening(1, 10, reads('a'))
    emit(2, kind, event)
    emit(1, kind, event)
    for (const k of dropped) expect(takeOpening(1, 10, k)).toBeUndefined()
    for (const k of kept) expect(takeOpening(1, 10, k)).toBeDefined()
  })

  test('a read nobody takes fails without an unhandled rejection', async () => {
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    startOpening(1, 10, { chat: () => Promise.reject(new Error('gone')), list: () => Promise.reject(new Error('gone')), draft: () => Promise.resolve(null) })
    endOpening(1, 10)
    await new Promise(r => setTimeout(r, 0))
    process.off('unhandledRejection', unhandled)
    expect(unhandled).not.toHaveBeenCalled()
  })
})
