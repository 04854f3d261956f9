// Names that others choose, as the chat list and the gallery show them: a direction control in
// a file name shows the file under another extension ("invoice\u202efdp.exe" as "invoiceexe.pdf"),
// and one left in a name or a message text would reach into what is shown after it.
import React from 'react'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { cleanup, render } from '@testing-library/react'

vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc: {} }, onAVEvent: () => () => {} }))
vi.mock('../runtime/runtime', () => ({ runtime: { transformBlobURL: (p: string) => 'blob:' + p } }))

import type { ChatListItemFetchResult, Message, MessageLoadResult } from '../src/backend/generated'
import { ChatListItem } from '../src/chat-list/ChatListItem'
import { DialogContextProvider } from '../src/components/DialogStack'
import { matchingFiles } from '../src/gallery/fileSearch'
import { GalleryTile, type TileKind } from '../src/gallery/tiles'
import { ContactName } from '../src/components/shared'
import { MessageBody } from '../src/message/MessageBody'

afterEach(cleanup)

const RLO = '\u202e'

function chatRow(summaryText1: string, summaryText2: string): ChatListItemFetchResult {
  return {
    kind: 'ChatListItem', id: 10, name: 'Friends', avatarPath: null, color: '#c2185b', lastUpdated: null, summaryText1, summaryText2, summaryStatus: 16,
    summaryPreviewImage: null, lastMessageId: 5, freshMessageCounter: 0, isArchived: false, isPinned: false, isMuted: false, isContactRequest: false,
    isSelfTalk: false, isDeviceTalk: false, isGroup: true, chatType: 'Group', isEncrypted: true, isSelfInGroup: true, dmChatContact: null, wasSeenRecently: false,
    isSendingLocation: false, lastMessageType: 'Text',
  }
}

describe('the summary line of a chat', () => {
  test.each([
    ['a file name', 'Bob', 'invoice' + RLO + 'fdp.exe', 'Bob: ', 'invoicefdp.exe'],
    ['every kind of control', 'B\u200fob' + RLO, 'a\u202ab\u202bc\u202cd\u202de\u2066f\u2067g\u2068h\u2069i\u200ej\u200fk\u061cl', 'Bob: ', 'abcdefghijkl'],
    ['an isolated name in Arabic text', 'سلمى', 'ملف \u2066report.pdf\u2069 مرفق', 'سلمى: ', 'ملف report.pdf مرفق'],
    ['Arabic', 'سلمى', 'مرحبا، كيف حالك؟ ١٢٣', 'سلمى: ', 'مرحبا، كيف حالك؟ ١٢٣'],
    ['Hebrew with a file', 'דוד', 'שלום.pdf', 'דוד: ', 'שלום.pdf'],
    // the joiner of a family emoji is no direction control
    ['joined emoji', 'Carol', '👩\u200d👩\u200d👧 photo', 'Carol: ', '👩\u200d👩\u200d👧 photo'],
  ])('%s', (_, text1, text2, prefix, text) => {
    const { container } = render(
      <ChatListItem accountId={1} row={chatRow(text1, text2)} chatId={10} selected={false} active={false} menuOpen={false} index={0} count={1} onClick={() => {}} onContextMenu={() => {}} />,
    )
    expect([container.querySelector('.summary-prefix')?.textContent, container.querySelector('.summary-text')?.textContent]).toEqual([prefix, text])
  })
})

describe('the gallery', () => {
  const record = (fields: Partial<Message>): MessageLoadResult =>
    ({ kind: 'message', id: 7, chatId: 10, viewType: 'File', file: '/blobs/a', fileMime: 'application/pdf', fileBytes: 2, timestamp: 1_800_000_000, ...fields }) as MessageLoadResult
  const tile = (kind: TileKind, load: MessageLoadResult, query?: string) =>
    render(
      <DialogContextProvider>
        <GalleryTile kind={kind} msgId={7} accountId={1} load={load} query={query} onShowInChat={() => {}} />
      </DialogContextProvider>,
    ).container

  test('a file row shows the name and its extension in their real order, and highlights what is searched for in that', () => {
    const row = tile('file', record({ fileName: 'invoice' + RLO + 'fdp.exe' }), 'efd')
    expect([row.querySelector('.name')?.textContent, row.querySelector('mark')?.textContent, row.querySelector('.file-icon')?.textContent]).toEqual(['invoicefdp.exe', 'efd', 'exe'])
  })

  test('the search finds a name by what it shows', () => {
    expect(matchingFiles([{ fileName: 'invoice' + RLO + 'fdp.exe' }, { fileName: 'notes.txt' }], 'efd').map(f => f.fileName)).toEqual(['invoice' + RLO + 'fdp.exe'])
  })

  test('a picture is labelled with its name without controls', () => {
    const picture = tile('image', record({ viewType: 'Image', fileMime: 'image/png', fileName: 'cat' + RLO + 'gnp.exe' }))
    expect(picture.querySelector('[data-testid="gallery-image"]')?.getAttribute('aria-label')).toBe('catgnp.exe')
  })
})

describe('names and texts are isolated', () => {
  // a name in a line of text is an isolate of its own; a block isolates its content already
  test.each([
    ['a chat name', () => render(<ChatListItem accountId={1} row={{ ...chatRow('', ''), name: 'Team' + RLO + 'gpj.exe' } as ChatListItemFetchResult} chatId={10} selected={false} active={false} menuOpen={false} index={0} count={1} onClick={() => {}} onContextMenu={() => {}} />), 'bdi.name', ['Teamgpj.exe']],
    ['a contact name', () => render(<ContactName displayName={'\u2066Bob' + RLO} address="bob@example.org" />), 'div.name', ['Bob']],
    // the override stays in the text, whose own paragraph it cannot leave
    ['a message text, by paragraph', () => render(<MessageBody text={'abc' + RLO + 'def\nghi'} />), 'bdi', ['abc' + RLO + 'def', 'ghi']],
  ])('%s', (_n, show, selector, expected) => {
    expect(Array.from(show().container.querySelectorAll(selector), (e) => e.textContent)).toEqual(expected)
  })
})
