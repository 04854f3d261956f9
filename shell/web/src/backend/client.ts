import { Emitter } from './emitter'
import type { JsonRpcTransport } from './transport'
import { RawClient, type EventType, type Event, type AccountId } from './generated'

type GlobalEvents = Record<string, (accountId: AccountId, event: EventType) => void>
type AccountEvents = Record<string, (event: EventType) => void>

/** The interface's JSON-RPC client: typed methods plus the core's event stream. */
export class BaseAvelin extends Emitter<GlobalEvents> {
  readonly rpc: RawClient
  readonly contextEmitters = new Map<number, Emitter<AccountEvents>>()
  private eventTask: Promise<void> | null = null

  constructor(readonly transport: JsonRpcTransport, startEventLoop = true) {
    super()
    this.rpc = new RawClient((method, params) => transport.request(method, params))
    if (startEventLoop) this.eventTask = this.eventLoop()
  }

  getContextEvents(accountId: AccountId): Emitter<AccountEvents> {
    let emitter = this.contextEmitters.get(accountId)
    if (!emitter) {
      emitter = new Emitter<AccountEvents>()
      this.contextEmitters.set(accountId, emitter)
    }
    return emitter
  }

  /** Hands one event record to the listeners: globally first, then the account's. */
  dispatch({ contextId, event }: Event): void {
    this.emit(event.kind, contextId, event)
    this.emit('ALL', contextId, event)
    const emitter = this.contextEmitters.get(contextId)
    if (emitter) {
      emitter.emit(event.kind, event)
      emitter.emit('ALL', event)
    }
  }

  // exactly one get_next_event is outstanding; a failure ends the loop (reported as an
  // unhandled rejection by the page's error handler)
  private async eventLoop(): Promise<void> {
    for (;;) {
      const record = await this.rpc.getNextEvent()
      this.dispatch(record)
    }
  }

  get eventLoopTask(): Promise<void> | null {
    return this.eventTask
  }
}
