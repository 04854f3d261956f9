import { Emitter } from './emitter'
import { redactRequest, redactResponse } from '../../shared/redact'
import { TakeOnce } from '../../shared/util'

export type JsonRpcRequest = { jsonrpc: '2.0'; method: string; id?: number; params: unknown[] }
export type JsonRpcError = { code: number; message: string; data?: unknown }
export type JsonRpcMessage = {
  jsonrpc?: string
  id?: number | null
  method?: string
  params?: unknown
  result?: unknown
  error?: JsonRpcError
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void; method: string }

/**
 * JSON-RPC 2.0 framing shared by every host: ids count up from 1 and are never reused,
 * answers are matched by id alone, so they may arrive in any order.
 */
export abstract class JsonRpcTransport extends Emitter<{ request: (message: JsonRpcMessage) => void }> {
  private counter = 0
  private pending = new Map<number, Pending>()
  logTraffic = false
  countCall: (label: string) => void = () => {}

  protected abstract send(message: JsonRpcRequest): void

  // Questions the host's script asks before the interface's code runs, so their answers are
  // on the way (or there) when the start-up asks; each serves its first taker only.
  private readonly early = new TakeOnce<string>()

  /** Asks the parameterless methods `methods` now, for `takeEarly`. */
  askEarly(methods: string[]): void {
    for (const method of methods) this.early.put(method, this.request(method))
  }

  /** The early answer of `method` once, else undefined. */
  takeEarly<T>(method: string): Promise<T> | undefined {
    return this.early.take<T>(method)
  }

  /** Answers not taken yet are dropped, so their methods are asked afresh. */
  dropEarly(): void {
    this.early.clear()
  }

  request(method: string, params: unknown[] = []): Promise<unknown> {
    const id = ++this.counter
    const message: JsonRpcRequest = { jsonrpc: '2.0', method, id, params }
    return new Promise((resolve, reject) => {
      // registered before sending, so an answer delivered synchronously still finds it
      this.pending.set(id, { resolve, reject, method })
      this.send(message)
      if (this.logTraffic) {
        console.debug('%c▲ %c[JSONRPC]', 'color: green', 'color:grey', redactRequest(message))
        this.countCall(method)
        this.countCall('total')
      }
    })
  }

  /** A message that expects no answer; it carries no id, so the other side sends none. */
  notification(method: string, params: unknown[] = []): void {
    const message: JsonRpcRequest = { jsonrpc: '2.0', method, params }
    this.send(message)
    if (this.logTraffic) {
      console.debug('%c▲ %c[JSONRPC]', 'color: green', 'color:grey', redactRequest(message))
    }
  }

  protected receive(message: JsonRpcMessage): void {
    const id = typeof message.id === 'number' ? message.id : undefined
    if (this.logTraffic) {
      const method = id !== undefined ? this.pending.get(id)?.method : undefined
      console.debug('%c▼ %c[JSONRPC]', 'color: red', 'color:grey', redactResponse(message, method))
    }
    if (message.method) this.emit('request', message)
    if (!id) return
    const entry = this.pending.get(id)
    if (!entry) return
    this.pending.delete(id)
    if (message.error) entry.reject(message.error)
    else entry.resolve(message.result)
  }

  get pendingCount(): number {
    return this.pending.size
  }
}

/**
 * Transport over a WebSocket: requests made before the socket is open are queued and sent
 * in order once it opens.
 */
export class WebSocketTransport extends JsonRpcTransport {
  private queue: string[] = []
  private socket: WebSocket

  constructor(url: string, makeSocket: (url: string) => WebSocket = u => new WebSocket(u)) {
    super()
    this.socket = makeSocket(url)
    this.socket.addEventListener('open', () => {
      const queued = this.queue
      this.queue = []
      for (const text of queued) this.socket.send(text)
    })
    this.socket.addEventListener('message', event => {
      let message: JsonRpcMessage
      try {
        message = JSON.parse(String((event as MessageEvent).data))
      } catch {
        console.error('jsonrpc: undecodable message', (event as MessageEvent).data)
        return
      }
      this.receive(message)
    })
  }

  protected send(message: JsonRpcRequest): void {
    const text = JSON.stringify(message)
    if (this.socket.readyState === 1) this.socket.send(text)
    else this.queue.push(text)
  }
}
