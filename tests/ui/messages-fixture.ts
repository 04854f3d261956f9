// Messages for the message list suites: scripted chats of message records and list items,
// installed as handlers of the mock core on top of the chat fixture.
import { deflateSync } from 'node:zlib'
import type { Browser, Page } from 'playwright-core'
import { ChatFixture, type FixtureChat } from './chats-fixture'
import { configured, Session } from './harness'
import type { MockCore } from './mock-core'

export const BLOB_DIR = '/home/u/.config/Avelin/accounts/acc1/av.db-blobs/'

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf: Buffer): number {
  let c = 0xffffffff
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type: string, data: Buffer): Buffer {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}
/** A PNG of one colour with a lighter diagonal band, so pictures are recognisable. */
export function png(width: number, height: number, rgb: [number, number, number] = [70, 130, 180]): Buffer {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8
  header[9] = 2
  const rows = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y++) {
    const o = y * (width * 3 + 1)
    for (let x = 0; x < width; x++) {
      const band = Math.abs(x / width - y / height) < 0.1 ? 60 : 0
      rows[o + 1 + x * 3] = Math.min(255, rgb[0] + band)
      rows[o + 2 + x * 3] = Math.min(255, rgb[1] + band)
      rows[o + 3 + x * 3] = Math.min(255, rgb[2] + band)
    }
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))])
}

const contact = (id: number, name: string, color: string) => ({
  id,
  address: name.toLowerCase() + '@example.org',
  displayName: name,
  name,
  authName: '',
  color,
  profileImage: null,
  isVerified: true,
  status: '',
  wasSeenRecently: false,
  isBlocked: false,
})
export const ME = contact(1, 'Me', '#6a5acd')
export const BOB = contact(21, 'Bob', '#c2185b')
export const CAROL = contact(22, 'Carol', '#00897b')

export type Msg = Record<string, any>
let nextTime = Date.UTC(2026, 11, 17, 9, 0) / 1000

export function message(id: number, chatId: number, fields: Msg = {}): Msg {
  const from = fields.sender ?? (fields.fromId === 1 ? ME : BOB)
  return {
    id,
    chatId,
    fromId: from.id,
    quote: null,
    parentId: null,
    text: '',
    hasLocation: false,
    hasHtml: false,
    viewType: 'Text',
    state: from.id === 1 ? 26 : 16,
    error: null,
    timestamp: fields.timestamp ?? nextTime++,
    sortTimestamp: 0,
    receivedTimestamp: 0,
    hasDeviatingTimestamp: false,
    subject: '',
    showPadlock: true,
    isSetupmessage: false,
    isInfo: false,
    isForwarded: false,
    isBot: false,
    isEdited: false,
    systemMessageType: 'Unknown',
    duration: 0,
    dimensionsHeight: 0,
    dimensionsWidth: 0,
    videochatType: null,
    videochatUrl: null,
    overrideSenderName: null,
    sender: from,
    setupCodeBegin: null,
    file: null,
    fileMime: null,
    fileBytes: 0,
    fileName: null,
    webxdcHref: null,
    downloadState: 'Done',
    originalMsgId: null,
    savedMessageId: null,
    reactions: null,
    vcardContact: null,
    infoContactId: null,
    ...fields,
  }
}

export class MessageFixture {
  items = new Map<number, any[]>()
  records = new Map<number, Msg>()
  blobs = new Map<string, { body: Buffer; type: string }>()
  reactions: any[] = []
  fresh = new Map<number, number>()

  chat(chatId: number, list: (Msg | { day: number })[]): this {
    const items = list.map(m => {
      if ('day' in m) return { kind: 'dayMarker', timestamp: m.day }
      this.records.set(m.id, m)
      return { kind: 'message', msg_id: m.id }
    })
    this.items.set(chatId, items)
    return this
  }

  /** A long chat: a day marker before every 50 messages, texts of varying length. */
  long(chatId: number, count: number, firstId = 100_000): this {
    const list: (Msg | { day: number })[] = []
    const start = Date.UTC(2025, 0, 1) / 1000
    for (let i = 0; i < count; i++) {
      if (i % 50 === 0) list.push({ day: start + (i / 50) * 86400 })
      const lines = 1 + (i % 4)
      list.push(message(firstId + i, chatId, { fromId: i % 3 === 0 ? 1 : 21, text: `message ${i}` + ' and more words'.repeat(lines * 3), timestamp: start + (i / 50) * 86400 + i }))
    }
    return this.chat(chatId, list)
  }

  append(chatId: number, m: Msg): void {
    this.records.set(m.id, m)
    this.items.get(chatId)!.push({ kind: 'message', msg_id: m.id })
  }

  blob(name: string, body: Buffer, type: string): string {
    this.blobs.set(name, { body, type })
    return BLOB_DIR + name
  }

  install(core: MockCore): this {
    const h = core.handlers
    h.set('get_message_list_items', ([, chatId]) => this.items.get(chatId) ?? [])
    h.set('get_messages', ([, ids]) => Object.fromEntries((ids as number[]).map(id => [id, this.records.has(id) ? { kind: 'message', ...this.records.get(id) } : { kind: 'loadingError', error: 'no such message' }])))
    h.set('get_message', ([, id]) => {
      const m = this.records.get(id)
      if (!m) throw new Error('no such message')
      return m
    })
    h.set('get_fresh_msg_cnt', ([, id]) => this.fresh.get(id) ?? 0)
    // the media of one chat (or of all, for no chat) of the view types asked for, oldest first
    h.set('get_chat_media', ([, chatId, ...types]) =>
      [...this.records.values()].filter(r => (chatId === null || r.chatId === chatId) && types.includes(r.viewType)).map(r => r.id),
    )
    h.set('markseen_msgs', () => null)
    h.set('get_webxdc_info', () => ({ name: 'Checklist', icon: 'icon.png', document: 'Groceries', summary: '3 of 5 done', sourceCodeUrl: '', internetAccess: false }))
    h.set('send_reaction', ([, id, list]) => {
      this.reactions.push({ id, list })
      return 1
    })
    h.set('copy_to_blob_dir', () => '')
    return this
  }

  async serveBlobs(page: Page): Promise<void> {
    await page.route('**/blobs/**', route => {
      const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop()!)
      const blob = this.blobs.get(name)
      if (!blob) return route.fulfill({ status: 404, body: '' })
      return route.fulfill({ status: 200, body: blob.body, contentType: blob.type })
    })
    await page.route('**/webxdc-icon/**', route => route.fulfill({ status: 200, body: png(48, 48, [230, 120, 40]), contentType: 'image/png' }))
  }
}

/** One account with the scripted chats and messages, the chat `open` (else the first) opened;
 * the page must stay clean but for the `expected` errors. */
export async function withMessageChat(
  browser: Browser,
  chats: FixtureChat[],
  messages: MessageFixture,
  body: (s: Session, chats: ChatFixture) => Promise<void>,
  { open = chats[0].id, expected = [], settings }: { open?: number; expected?: string[]; settings?: Record<string, unknown> } = {},
): Promise<void> {
  const fixture = new ChatFixture(chats)
  const session = await Session.open(browser, {
    accounts: [[1, configured('alice@example.org')]],
    selected: 1,
    settings,
    beforeLoad: async s => {
      s.expected.push(...expected)
      fixture.install(s.core)
      messages.install(s.core)
      await messages.serveBlobs(s.page)
    },
  })
  try {
    await session.page.getByTestId('main-screen').waitFor()
    await session.page.locator(`.chat-list-item[data-chat-id="${open}"]`).click()
    await session.page.locator('#message-list[data-loaded="true"]').waitFor()
    await body(session, fixture)
    session.expectClean()
  } finally {
    await session.close()
  }
}
