// ArrowUp in the empty composer edits the newest loaded message only where the message menu
// would offer editing it.
import React from 'react'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { cleanup, fireEvent, render, waitFor } from '@testing-library/react'

vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc: { getDraft: async () => null } }, onAVEvent: () => () => {} }))
vi.mock('../runtime/runtime', () => ({ runtime: { getRuntimeInfo: () => ({}), setDropListener: () => {}, transformBlobURL: (p: string) => 'blob:' + p } }))

import type { FullChat } from '../src/backend/generated'
import { DialogContextProvider } from '../src/components/DialogStack'
import Composer from '../src/composer/Composer'
import { services } from '../src/services'
import type { MessageListStore } from '../src/message-list/store'

afterEach(() => {
  cleanup()
  services.messageListStore = undefined
})

const CHAT = 10
const own = { id: 7, chatId: CHAT, fromId: 1, text: 'hello', viewType: 'Text', isInfo: false, hasHtml: false, isForwarded: false, downloadState: 'Done', file: null }
const encrypted = { id: CHAT, name: 'Bob', chatType: 'Single', canSend: true, isEncrypted: true, isContactRequest: false }

/** The composer of the chat over a list that has loaded `newest` last, after one older own text. */
async function composerOver(chat: object, newest: { id: number }) {
  const older = { ...own, id: 3, text: 'older' }
  const messageCache = Object.fromEntries([older, newest].map(m => [m.id, { kind: 'message', ...m }]))
  services.messageListStore = { getState: () => ({ messageCache }) } as unknown as MessageListStore
  render(
    <DialogContextProvider>
      <Composer accountId={1} chat={chat as FullChat} enterKeySends onChatGone={() => {}} />
    </DialogContextProvider>,
  )
  const input = document.querySelector<HTMLTextAreaElement>('#composer-textarea')!
  await waitFor(() => expect(input.disabled).toBe(false))
  return input
}

describe('ArrowUp in the empty composer', () => {
  test.each([
    ['own text, encrypted chat', encrypted, own, 'hello'],
    ['own picture with text, encrypted chat', encrypted, { ...own, viewType: 'Image', file: '/blobs/p.jpg' }, 'hello'],
    ['own forwarded text, encrypted chat', encrypted, { ...own, isForwarded: true }, 'hello'],
    ['own text, unencrypted chat', { ...encrypted, isEncrypted: false }, own, null],
    ['own picture without text', encrypted, { ...own, viewType: 'Image', file: '/blobs/p.jpg', text: '' }, null],
    ['info message', encrypted, { ...own, isInfo: true, text: 'Member added' }, null],
    ["the other's message", encrypted, { ...own, fromId: 21 }, null],
    ['own message with an HTML part', encrypted, { ...own, hasHtml: true }, null],
    ['own call', encrypted, { ...own, viewType: 'Call' }, null],
  ])('%s', async (_name, chat, newest, edited) => {
    const input = await composerOver(chat, { ...newest, id: 8 })
    fireEvent.keyDown(input, { key: 'ArrowUp' })
    const edit = document.querySelector<HTMLTextAreaElement>('#composer-edit-textarea')!
    // an older editable message is never taken in place of the newest
    expect(edit.hidden ? null : edit.value).toBe(edited)
  })
})
