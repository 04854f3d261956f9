// The server end of a WebSocket on the test host, text messages only: enough for the scripted
// core to answer the page over a real socket. Routed through the driver instead, an answer
// of a few hundred kilobytes takes some 40 ms to reach the page, which the real core's socket
// delivers in one or two.
import { createHash } from 'node:crypto'
import type { IncomingMessage } from 'node:http'
import type { Duplex } from 'node:stream'

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11'

export class ServerWebSocket {
  private buffered: Buffer = Buffer.alloc(0)
  private fragments: Buffer[] = []
  private messageHandlers: ((text: string) => void)[] = []
  private closeHandlers: (() => void)[] = []
  private closed = false

  /** Answers the upgrade request; null (the socket destroyed) when it is not a WebSocket one. */
  static accept(req: IncomingMessage, socket: Duplex, head: Buffer): ServerWebSocket | null {
    const key = req.headers['sec-websocket-key']
    if (typeof key !== 'string' || req.headers.upgrade?.toLowerCase() !== 'websocket') {
      socket.destroy()
      return null
    }
    const accept = createHash('sha1').update(key + GUID).digest('base64')
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`)
    return new ServerWebSocket(socket, head)
  }

  private constructor(
    private socket: Duplex,
    head: Buffer,
  ) {
    ;(socket as { setNoDelay?: (on: boolean) => void }).setNoDelay?.(true)
    socket.on('data', (data: Buffer) => this.read(data))
    socket.on('close', () => this.ended())
    socket.on('error', () => socket.destroy())
    if (head.length) this.read(head)
  }

  onMessage(handler: (text: string) => void): void {
    this.messageHandlers.push(handler)
  }

  onClose(handler: () => void): void {
    this.closeHandlers.push(handler)
  }

  send(text: string): void {
    if (!this.closed) this.socket.write(frame(1, Buffer.from(text, 'utf8')))
  }

  close(): void {
    if (this.closed) return
    this.socket.end(frame(8, Buffer.alloc(0)))
    this.ended()
  }

  private ended(): void {
    if (this.closed) return
    this.closed = true
    for (const h of this.closeHandlers) h()
  }

  private read(data: Buffer): void {
    this.buffered = this.buffered.length ? Buffer.concat([this.buffered, data]) : data
    for (;;) {
      const b = this.buffered
      if (b.length < 2) return
      const fin = (b[0] & 0x80) !== 0
      const opcode = b[0] & 0x0f
      const masked = (b[1] & 0x80) !== 0
      let length = b[1] & 0x7f
      let at = 2
      if (length === 126) {
        if (b.length < 4) return
        length = b.readUInt16BE(2)
        at = 4
      } else if (length === 127) {
        if (b.length < 10) return
        length = Number(b.readBigUInt64BE(2))
        at = 10
      }
      const maskAt = at
      if (masked) at += 4
      if (b.length < at + length) return
      const payload = Buffer.from(b.subarray(at, at + length))
      if (masked) for (let i = 0; i < payload.length; i++) payload[i] ^= b[maskAt + (i & 3)]
      this.buffered = b.subarray(at + length)
      if (opcode === 8) {
        this.close()
        return
      }
      if (opcode === 9) {
        this.socket.write(frame(10, payload))
        continue
      }
      if (opcode !== 0 && opcode !== 1 && opcode !== 2) continue
      this.fragments.push(payload)
      if (!fin) continue
      const text = Buffer.concat(this.fragments).toString('utf8')
      this.fragments = []
      for (const h of this.messageHandlers) h(text)
    }
  }
}

function frame(opcode: number, payload: Buffer): Buffer {
  const n = payload.length
  const header = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10)
  header[0] = 0x80 | opcode
  if (n < 126) header[1] = n
  else if (n < 65536) {
    header[1] = 126
    header.writeUInt16BE(n, 2)
  } else {
    header[1] = 127
    header.writeBigUInt64BE(BigInt(n), 2)
  }
  return Buffer.concat([header, payload])
}
