// A scripted stand-in for the core behind the page's /jsonrpc socket: answers from fixture
// state, records every message and pushes events on request.
import type { Page } from 'playwright-core'
import type { Account, Contact, EventType, EnteredLoginParam, ProviderInfo, Qr } from '../../shell/web/src/backend/generated'

export type MockAccount = {
  configured: boolean
  config: Record<string, string | null>
  displayName?: unknown
  addr?: string
  fileSize?: number
  deviceChatId?: number | null
}

type Handler = (params: any[], core: MockCore) => unknown | Promise<unknown>

/** The page's socket as the core sees it: the driver's routed one or one on the test host. */
type CoreSocket = { send(text: string): void; onMessage(handler: (text: string) => void): void; onClose(handler: () => void): void }

export type Traffic = { direction: 'in' | 'out'; message: any }

export class MockCore {
  accounts = new Map<number, MockAccount>()
  selected: number | null = null
  nextAccountId = 1
  readonly traffic: Traffic[] = []
  /** Overrides of single methods: throw an Error to answer with a JSON-RPC error. */
  readonly handlers = new Map<string, Handler>()
  providerInfo: ProviderInfo | null = null
  qr: Record<string, Qr> = {}
  private sockets: CoreSocket[] = []
  // each waiting event request with its page's socket: a reloaded page leaves its old one behind
  private pendingEvents: { id: number; ws: CoreSocket }[] = []
  private closed = new Set<CoreSocket>()
  private queuedEvents: { contextId: number; event: EventType }[] = []

  constructor(init?: { accounts?: [number, MockAccount][]; selected?: number | null }) {
    for (const [id, a] of init?.accounts ?? []) {
      // a copy: tests share their account tables, and what one session stores (the last
      // opened chat, say) must not reach the next
      this.accounts.set(id, structuredClone(a))
      this.nextAccountId = Math.max(this.nextAccountId, id + 1)
    }
    this.selected = init?.selected ?? null
  }

  async attach(page: Page): Promise<void> {
    await page.routeWebSocket(/\/jsonrpc$/, ws => this.serve({ send: t => ws.send(t), onMessage: h => ws.onMessage(m => h(String(m))), onClose: h => ws.onClose(h) }))
  }

  /** Answers the page on this socket (see `attach` for the driver's routing). */
  serve(ws: CoreSocket): void {
    this.sockets.push(ws)
    ws.onMessage(text => void this.onMessage(ws, text))
    ws.onClose(() => {
      this.closed.add(ws)
      this.pendingEvents = this.pendingEvents.filter(p => p.ws !== ws)
    })
  }

  requests(method: string): any[] {
    return this.traffic.filter(t => t.direction === 'in' && t.message.method === method).map(t => t.message)
  }

  pushEvent(contextId: number, event: EventType): void {
    this.pendingEvents = this.pendingEvents.filter(p => !this.closed.has(p.ws))
    const waiting = this.pendingEvents.shift()
    if (waiting === undefined) this.queuedEvents.push({ contextId, event })
    else this.send({ jsonrpc: '2.0', id: waiting.id, result: { contextId, event } }, waiting.ws)
  }

  private send(message: unknown, to?: CoreSocket) {
    this.traffic.push({ direction: 'out', message })
    for (const ws of to ? [to] : this.sockets) ws.send(JSON.stringify(message))
  }

  private async onMessage(ws: CoreSocket, text: string) {
    const message = JSON.parse(text)
    this.traffic.push({ direction: 'in', message })
    const { id, method, params } = message
    if (method === 'get_next_event') {
      const queued = this.queuedEvents.shift()
      if (queued) this.send({ jsonrpc: '2.0', id, result: queued }, ws)
      else this.pendingEvents.push({ id, ws })
      return
    }
    try {
      const handler = this.handlers.get(method) ?? BUILTIN[method]
      if (!handler) throw Object.assign(new Error('Method not found'), { code: -32601 })
      const result = await handler(params ?? [], this)
      // an answer goes only to the socket that asked: another page counts its own ids
      if (id !== undefined) this.send({ jsonrpc: '2.0', id, result: result ?? null }, ws)
    } catch (error) {
      const e = error as { message: string; code?: number }
      if (id !== undefined) this.send({ jsonrpc: '2.0', id, error: { code: e.code ?? -1, message: e.message } }, ws)
    }
  }

  account(id: number): MockAccount {
    const a = this.accounts.get(id)
    if (!a) throw new Error(`account ${id} does not exist`)
    return a
  }

  info(id: number): Account {
    const a = this.account(id)
    if (!a.configured) return { kind: 'Unconfigured', id }
    return {
      kind: 'Configured',
      id,
      displayName: (a.displayName as string) ?? null,
      addr: a.addr ?? null,
      profileImage: null,
      color: '#6a5acd',
      privateTag: (a.config.private_tag as string | undefined) ?? null,
    }
  }
}

const BUILTIN: Record<string, Handler> = {
  get_selected_account_id: (_p, c) => c.selected,
  get_all_account_ids: (_p, c) => [...c.accounts.keys()],
  get_all_accounts: (_p, c) => [...c.accounts.keys()].map(id => c.info(id)),
  get_account_info: ([id], c) => c.info(id),
  add_account: (_p, c) => {
    const id = c.nextAccountId++
    c.accounts.set(id, { configured: false, config: {} })
    return id
  },
  remove_account: ([id], c) => {
    c.account(id)
    c.accounts.delete(id)
  },
  select_account: ([id], c) => {
    c.account(id)
    c.selected = id
  },
  start_io: () => null,
  stop_io: () => null,
  start_io_for_all_accounts: () => null,
  stop_io_for_all_accounts: () => null,
  maybe_network: () => null,
  set_stock_strings: () => null,
  add_device_message: () => 1,
  marknoticed_chat: () => null,
  is_configured: ([id], c) => c.account(id).configured,
  get_config: ([id, key], c) => c.account(id).config[key] ?? null,
  set_config: ([id, key, value], c) => {
    c.account(id).config[key] = value
  },
  batch_get_config: ([id, keys], c) => Object.fromEntries((keys as string[]).map(k => [k, c.account(id).config[k] ?? null])),
  batch_set_config: ([id, map], c) => {
    Object.assign(c.account(id).config, map)
  },
  get_contact: ([id, contactId], c) => ({
    id: contactId,
    address: c.account(id).addr ?? '',
    displayName: contactId === 1 ? 'Me' : 'Contact',
    name: '',
    authName: '',
    color: '#6a5acd',
    profileImage: null,
    isVerified: false,
    status: '',
    wasSeenRecently: false,
    isBlocked: false,
  }),
  get_blocked_contacts: (): Contact[] => [],
  get_chat_id_by_contact_id: ([id, contactId], c) => (contactId === 5 ? (c.account(id).deviceChatId ?? null) : null),
  get_account_file_size: ([id], c) => c.account(id).fileSize ?? 123456,
  get_provider_info: (_p, c) => c.providerInfo,
  list_transports: ([id], c): EnteredLoginParam[] => (c.account(id).configured ? [] : [{ addr: '' } as EnteredLoginParam]),
  add_or_update_transport: ([id], c) => {
    c.account(id).configured = true
  },
  add_transport_from_qr: ([id], c) => {
    c.account(id).configured = true
  },
  stop_ongoing_process: () => null,
  // an empty chat unless a suite scripts its messages
  get_message_list_items: () => [],
  // the end of the list the suite scripts
  get_newest_message_list_items: async ([account, chat, infoOnly, dayMarkers, count], c) => {
    const list = c.handlers.get('get_message_list_items') ?? BUILTIN.get_message_list_items
    const all = (await list([account, chat, infoOnly, dayMarkers], c)) as unknown[]
    return count > 0 ? all.slice(-count) : []
  },
  get_messages: () => ({}),
  get_first_unread_message_of_chat: () => null,
  get_fresh_msg_cnt: () => 0,
  markseen_msgs: () => null,
  // the core's own test is stricter; one @ with text around it is enough for the suites
  check_email_validity: ([text]) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(String(text)),
  check_qr: ([, text], c) => {
    const qr = c.qr[text]
    if (!qr) throw new Error('unknown qr code')
    return qr
  },
}
