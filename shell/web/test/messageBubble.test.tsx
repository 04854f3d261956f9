// What a message bubble adds to its text for a message that is not fully downloaded.
import React from 'react'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { cleanup, render } from '@testing-library/react'

vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc: {} }, onAVEvent: () => () => {} }))
vi.mock('../runtime/runtime', () => ({ runtime: { transformBlobURL: (p: string) => 'blob:' + p } }))

import type { FullChat, Message as MessageRecord } from '../src/backend/generated'
import { DialogContextProvider } from '../src/components/DialogStack'
import Message from '../src/message/Message'
import { ReactionsBarProvider } from '../src/message/Reactions'

afterEach(cleanup)

const sender = { id: 21, displayName: 'Bob', color: '#c2185b', profileImage: null, address: 'bob@example.org' }
const record = (downloadState: string) =>
  ({
    id: 5, chatId: 10, fromId: 21, sender, text: 'hello', viewType: 'Text', state: 16, timestamp: 1_800_000_000, file: null, fileMime: null, fileName: null,
    quote: null, reactions: null, isInfo: false, isForwarded: false, hasHtml: false, hasLocation: false, showPadlock: true, isEdited: false, error: null,
    overrideSenderName: null, originalMsgId: null, savedMessageId: null, vcardContact: null, downloadState,
  }) as unknown as MessageRecord
const chat = { id: 10, chatType: 'Single', canSend: true, isEncrypted: true, isSelfTalk: false, isDeviceChat: false } as unknown as FullChat

describe('download state', () => {
  test.each([
    ['Done', 'hello', []],
    ['Available', 'hello - download', ['download']],
    ['Failure', 'hello - download_faileddownload', ['download']],
    ['InProgress', 'hello - downloading', []],
    ['Undecipherable', 'hello - ', []],
    // of a newer core
    ['Postponed', 'hello', []],
  ])('%s: %j', (state, text, buttons) => {
    const { container } = render(
      <DialogContextProvider>
        <ReactionsBarProvider accountId={1}>
          <Message accountId={1} chat={chat} message={record(state)} conversationType={{ hasMultipleParticipants: false, isDeviceChat: false, chatType: 'Single' }} />
        </ReactionsBarProvider>
      </DialogContextProvider>,
    )
    const block = container.querySelector('[data-testid="message-text"]')!
    expect([block.textContent, [...block.querySelectorAll('button.download-button')].map(b => b.textContent)]).toEqual([text, buttons])
  })
})
