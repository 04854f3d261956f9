// The data hooks of messages, of an open group and of reads on connectivity changes: read
// receipts are read again on each new reader, an app's info after its status updates, and an
// answer that comes after a newer read has started never replaces the newer one.
import React from 'react'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, describe, expect, test, vi } from 'vitest'

type Listener = (event: unknown) => void
const core = vi.hoisted(() => ({
  listeners: [] as { kind: string; listener: (event: unknown) => void }[],
  receipts: [] as { resolve: (list: { contactId: number; timestamp: number }[]) => void; reject: (e: Error) => void }[],
  infos: [] as { resolve: (info: { name: string }) => void; reject: (e: Error) => void }[],
  updates: [] as ((event: { msgId?: unknown }) => void)[],
  asked: [] as { method: string; args: unknown[]; resolve: (v: unknown) => void; reject: (e: Error) => void }[],
}))
const { ask } = vi.hoisted(() => ({
  ask:
    (method: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => core.asked.push({ method, args, resolve, reject })),
}))
vi.mock('../src/backend-com', () => ({
  BackendRemote: {
    rpc: {
      getMessageReadReceipts: () => new Promise((resolve, reject) => core.receipts.push({ resolve, reject })),
      getContact: async (_a: number, id: number) => ({ id, displayName: 'Contact ' + id }),
      getWebxdcInfo: () => new Promise((resolve, reject) => core.infos.push({ resolve, reject })),
      getFullChatById: ask('getFullChatById'),
      getContactsByIds: ask('getContactsByIds'),
    },
    getContextEvents: () => ({
      on: (_kind: string, listener: (event: { msgId?: unknown }) => void) => void core.updates.push(listener),
      off: (_kind: string, listener: (event: { msgId?: unknown }) => void) => void core.updates.splice(core.updates.indexOf(listener), 1),
    }),
  },
  onAVEvent: (_account: number, kind: string, listener: Listener) => {
    const entry = { kind, listener }
    core.listeners.push(entry)
    return () => void core.listeners.splice(core.listeners.indexOf(entry), 1)
  },
}))

import { AccountId, MsgId } from '../src/backend/generated'
import { useReadReceipts, useWebxdcInfo, type ReadReceipts } from '../src/message/data'
import { useGroupMembers } from '../src/dialogs/data'
import { useReadOnConnectivityChange } from '../src/hooks/useReadOnConnectivityChange'
import type { Contact, FullChat } from '../src/backend/generated'

afterEach(() => {
  cleanup()
  core.listeners.length = 0
  core.receipts.length = 0
  core.infos.length = 0
  core.updates.length = 0
  core.asked.length = 0
  vi.useRealTimers()
})

const shown: (ReadReceipts | null)[] = []
function Probe() {
  shown.push(useReadReceipts(AccountId(1), MsgId(40)))
  return null
}
const last = () => shown.at(-1)
const readers = () => {
  const r = last()
  return r && 'list' in r ? r.list.map(x => x.contactId) : r
}
const read = (msgId: number) => act(() => core.listeners.filter(l => l.kind === 'MsgRead').forEach(l => l.listener({ msgId })))

describe('the read receipts of a message dialog', () => {
  test('a new reader of this message reads them again; one of another message does not', async () => {
    render(<Probe />)
    expect(last()).toBeNull()
    await act(async () => core.receipts[0].resolve([{ contactId: 21, timestamp: 1 }]))
    expect(readers()).toEqual([21])
    read(41)
    expect(core.receipts).toHaveLength(1)
    read(40)
    expect(core.receipts).toHaveLength(2)
    // the previous list stays shown while the next is read
    expect(readers()).toEqual([21])
    await act(async () => core.receipts[1].resolve([{ contactId: 21, timestamp: 1 }, { contactId: 22, timestamp: 2 }]))
    expect(readers()).toEqual([21, 22])
  })

  test('a slow earlier answer that comes last does not replace the newer one', async () => {
    render(<Probe />)
    await act(async () => core.receipts[0].resolve([]))
    read(40)
    read(40)
    await act(async () => core.receipts[2].resolve([{ contactId: 21, timestamp: 1 }, { contactId: 22, timestamp: 2 }]))
    await act(async () => core.receipts[1].resolve([{ contactId: 21, timestamp: 1 }]))
    expect(readers()).toEqual([21, 22])
  })

  test('a failed read shows as its error', async () => {
    render(<Probe />)
    await act(async () => core.receipts[0].reject(new Error('no such message')))
    expect(last()).toEqual({ error: 'no such message' })
  })
})

describe('the info of an app message', () => {
  const infos: unknown[] = []
  function AppProbe() {
    infos.push(useWebxdcInfo(AccountId(1), MsgId(40)))
    return null
  }

  test('a run of status updates of this app reads it once more after the run, keeping the shown info meanwhile', async () => {
    vi.useFakeTimers()
    render(<AppProbe />)
    expect(infos.at(-1)).toBeNull()
    await act(async () => core.infos[0].resolve({ name: 'Poll' }))
    expect(infos.at(-1)).toEqual({ name: 'Poll' })
    act(() => core.updates.forEach(u => u({ msgId: 41 })))
    for (let i = 0; i < 3; i++) {
      act(() => core.updates.forEach(u => u({ msgId: 40 })))
      await act(async () => void vi.advanceTimersByTime(200))
    }
    expect(core.infos).toHaveLength(1)
    await act(async () => void vi.advanceTimersByTime(500))
    expect(core.infos).toHaveLength(2)
    expect(infos.at(-1)).toEqual({ name: 'Poll' })
    await act(async () => core.infos[1].resolve({ name: 'Poll, 3 votes' }))
    expect(infos.at(-1)).toEqual({ name: 'Poll, 3 votes' })
  })

  test('a failed read shows as an error', async () => {
    render(<AppProbe />)
    await act(async () => core.infos[0].reject(new Error('no app')))
    expect(infos.at(-1)).toBe('error')
  })
})

const emit = (kind: string, event: object) => act(() => core.listeners.filter(l => l.kind === kind).forEach(l => l.listener(event)))
const answer = (method: string, value: unknown) =>
  act(async () => {
    const i = core.asked.findIndex(a => a.method === method)
    core.asked.splice(i, 1)[0].resolve(value)
  })

describe('an open group', () => {
  const contact = (id: number, name: string) => ({ id, displayName: name }) as Contact
  const group = (names: string[], pastContactIds: number[] = []) =>
    ({ id: 10, contactIds: names.map((_, i) => i + 1), contacts: names.map((n, i) => contact(i + 1, n)), pastContactIds }) as unknown as FullChat
  const shown: { chat: FullChat; pastContacts: Contact[] }[] = []
  function GroupProbe() {
    shown.push(useGroupMembers(AccountId(1), group(['Ann', 'Bob'], [7])))
    return null
  }
  const names = () => [shown.at(-1)!.chat.contacts.map(c => c.displayName), shown.at(-1)!.pastContacts.map(c => c.displayName)]

  test('a read of the group begun before a change of contacts keeps the changed names when it answers later', async () => {
    render(<GroupProbe />)
    await answer('getContactsByIds', { 7: contact(7, 'Old Eve') })
    emit('ChatModified', { chatId: 10 })
    emit('ContactsChanged', { contactId: null })
    await answer('getContactsByIds', { 2: contact(2, 'Robert'), 7: contact(7, 'Eve') })
    expect(names()).toEqual([['Ann', 'Robert'], ['Eve']])
    await answer('getFullChatById', group(['Ann', 'Bob', 'Cy'], [7]))
    expect(names()).toEqual([['Ann', 'Robert', 'Cy'], ['Eve']])
  })

  test('of two reads of the group the later wins; a change of another chat or contact reads nothing', async () => {
    render(<GroupProbe />)
    await answer('getContactsByIds', { 7: contact(7, 'Eve') })
    emit('ChatModified', { chatId: 11 })
    emit('ContactsChanged', { contactId: 99 })
    expect(core.asked).toHaveLength(0)
    emit('ChatModified', { chatId: 10 })
    emit('ChatModified', { chatId: 10 })
    const [older, newer] = core.asked
    await act(async () => newer.resolve(group(['Ann'], [7])))
    await act(async () => older.resolve(group(['Ann', 'Bob', 'Cy'], [7])))
    expect(names()).toEqual([['Ann'], ['Eve']])
  })
})

describe('a read on connectivity changes', () => {
  const values: (string | null)[] = []
  const errors: unknown[] = []
  function ConnectivityProbe() {
    values.push(useReadOnConnectivityChange(AccountId(1), ask('read') as () => Promise<string>, 100, e => errors.push(e)))
    return null
  }

  test('reads again once changes pause; an older answer after a newer is dropped; a failure keeps the value', async () => {
    vi.useFakeTimers()
    render(<ConnectivityProbe />)
    expect(core.asked).toHaveLength(1)
    emit('ConnectivityChanged', {})
    act(() => vi.advanceTimersByTime(60))
    emit('ConnectivityChanged', {})
    act(() => vi.advanceTimersByTime(99))
    expect(core.asked).toHaveLength(1)
    act(() => vi.advanceTimersByTime(1))
    expect(core.asked).toHaveLength(2)
    const [first, second] = core.asked
    await act(async () => second.resolve('connected'))
    await act(async () => first.resolve('connecting'))
    expect(values.at(-1)).toBe('connected')
    emit('ConnectivityChanged', {})
    act(() => vi.advanceTimersByTime(100))
    await act(async () => core.asked[2].reject(new Error('no core')))
    expect(values.at(-1)).toBe('connected')
    expect(errors).toHaveLength(1)
  })
})
