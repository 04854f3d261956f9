// The data hooks of the message dialogs: the read receipts are read again on each new reader,
// and an answer that comes after a newer read has started never replaces the newer one.
import React from 'react'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, describe, expect, test, vi } from 'vitest'

type Listener = (event: unknown) => void
const core = vi.hoisted(() => ({
  listeners: [] as { kind: string; listener: (event: unknown) => void }[],
  receipts: [] as { resolve: (list: { contactId: number; timestamp: number }[]) => void; reject: (e: Error) => void }[],
}))
vi.mock('../src/backend-com', () => ({
  BackendRemote: {
    rpc: {
      getMessageReadReceipts: () => new Promise((resolve, reject) => core.receipts.push({ resolve, reject })),
      getContact: async (_a: number, id: number) => ({ id, displayName: 'Contact ' + id }),
    },
  },
  onAVEvent: (_account: number, kind: string, listener: Listener) => {
    const entry = { kind, listener }
    core.listeners.push(entry)
    return () => void core.listeners.splice(core.listeners.indexOf(entry), 1)
  },
}))

import { AccountId, MsgId } from '../src/backend/rpc'
import { useReadReceipts, type ReadReceipts } from '../src/message/data'

afterEach(() => {
  cleanup()
  core.listeners.length = 0
  core.receipts.length = 0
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
