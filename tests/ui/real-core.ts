// The real core behind the page's /jsonrpc: the avelin-rpc-ws program of the build on an
// accounts folder of its own. The test host forwards the page's socket to it; this side
// records every message on the way and can hold the core's messages back, so that a
// scenario sees a screen that the real core would otherwise pass in a moment.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import type { Page, WebSocketRoute } from 'playwright-core'
import { BaseAvelin } from '../../shell/web/src/backend/client'
import { WebSocketTransport } from '../../shell/web/src/backend/transport'
import type { RawClient } from '../../shell/web/src/backend/generated'
import type { Traffic } from './mock-core'

/** The program: AVELIN_RPC_WS (ctest sets it, and a run then fails without it), else the
 * build tree's when it was built. */
export function rpcWsProgram(): string | null {
  if (process.env.AVELIN_RPC_WS) return process.env.AVELIN_RPC_WS
  const built = resolve(import.meta.dirname, '../../build/jsonrpc/avelin-rpc-ws')
  return existsSync(built) ? built : null
}

// The program runs under a shell that also watches its own standard input: once the test
// process is gone, however it ended, the pipe closes and the shell stops the core; when
// the core ends, for whatever reason, the shell removes its folder and ends with the core's
// status.
const WRAPPER = `exec 3<&0
"$1" "$2" 0 </dev/null & core=$!
(read -r _ <&3; kill -TERM "$core") >/dev/null 2>&1 &
exec 3<&-
wait "$core"
status=$?
rm -rf -- "$3"
exit $status`


export class RealCore {
  readonly traffic: Traffic[] = []
  readonly accountsDir: string
  private client: BaseAvelin | null = null
  private socket: WebSocket | null = null
  private holding: ((message: any) => boolean) | null = null
  private held: { ws: WebSocketRoute; text: string }[] = []
  private exited: Promise<number | null>
  /** the page's socket left to the host's byte-for-byte forwarding, unrecorded: a benchmark
   * must not pay for the recorder parsing and keeping every answer */
  direct = false

  private constructor(
    private readonly child: ChildProcess,
    private readonly stderr: { text: string },
    readonly dir: string,
    readonly url: string,
  ) {
    this.accountsDir = join(dir, 'accounts')
    this.exited = new Promise(r => {
      if (child.exitCode !== null || child.signalCode !== null) r(child.exitCode)
      else child.once('exit', code => r(code))
    })
  }

  static async start(): Promise<RealCore> {
    const program = rpcWsProgram()
    if (!program) throw new Error('avelin-rpc-ws is not built (set AVELIN_RPC_WS or build the target)')
    const dir = mkdtempSync(join(tmpdir(), 'avelin-ui-core-'))
    const child = spawn('sh', ['-c', WRAPPER, 'sh', program, join(dir, 'accounts'), dir], { stdio: ['pipe', 'pipe', 'pipe'] })
    const stderr = { text: '' }
    child.stderr.on('data', chunk => (stderr.text += String(chunk)))
    const url = await new Promise<string>((resolve, reject) => {
      const lines = createInterface({ input: child.stdout })
      lines.once('line', line => resolve(line.trim()))
      child.once('exit', code => {
        child.stdin.end()
        reject(new Error(`avelin-rpc-ws ended (${code}) before it listened: ${stderr.text}`))
      })
    })
    return new RealCore(child, stderr, dir, url)
  }

  /** Stops the core and removes its folder; resolves once both are done, and fails when the
   * core did not end cleanly on its stop signal (a crash on the way out is a crash). */
  async stop(): Promise<void> {
    this.socket?.close()
    this.child.stdin?.end()
    const code = await this.exited
    if (code !== 0) throw new Error(`avelin-rpc-ws ended with status ${code} when stopped: ${this.stderr.text.slice(-2000)}`)
  }

  /** What the core wrote to its error output so far (for failure messages). */
  get log(): string {
    return this.stderr.text
  }

  /**
   * A typed client of the test's own. It never asks for events: the core keeps one event
   * queue for all connections, and the page must see every event.
   */
  rpc(): RawClient {
    if (!this.client) {
      this.client = new BaseAvelin(
        new WebSocketTransport(this.url, u => (this.socket = new WebSocket(u))),
        false,
      )
    }
    return this.client.rpc
  }

  /** Routes the page's /jsonrpc through this recorder to the core (the host forwards it). */
  async attach(page: Page): Promise<void> {
    if (this.direct) return
    await page.routeWebSocket(/\/jsonrpc$/, ws => {
      const server = ws.connectToServer()
      ws.onMessage(text => {
        this.traffic.push({ direction: 'in', message: JSON.parse(String(text)) })
        server.send(text)
      })
      server.onMessage(text => {
        const message = JSON.parse(String(text))
        this.traffic.push({ direction: 'out', message })
        if (this.holding?.(message)) this.held.push({ ws, text: String(text) })
        else ws.send(text)
      })
    })
  }

  /** From now on the core's messages that `rule` picks wait for `release`; the others go on,
   * so a scenario can have the page see them in an order a slower server would give. */
  hold(rule: (message: any) => boolean): void {
    this.holding = rule
  }

  /** Sends what was held, in its order, and holds nothing more. */
  release(): void {
    this.holding = null
    for (const { ws, text } of this.held.splice(0)) ws.send(text)
  }

  requests(method: string): any[] {
    return this.traffic.filter(t => t.direction === 'in' && t.message.method === method).map(t => t.message)
  }

  /** The core's answer to a request the page sent. */
  answer(request: { id: number }): any {
    return this.traffic.find(t => t.direction === 'out' && t.message.id === request.id && !t.message.method)?.message
  }
}
