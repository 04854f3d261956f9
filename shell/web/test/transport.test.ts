import { describe, expect, test, vi } from 'vitest'
import { JsonRpcTransport, WebSocketTransport, type JsonRpcMessage, type JsonRpcRequest } from '../src/backend/transport'
import { BaseAvelin } from '../src/backend/client'
import { REDACTED } from '../shared/redact'

class Loop extends JsonRpcTransport {
  sent: JsonRpcRequest[] = []
  protected send(message: JsonRpcRequest) {
    this.sent.push(message)
  }
  deliver(message: JsonRpcMessage) {
    this.receive(message)
  }
}

describe('JSON-RPC transport', () => {
  test('ids count from 1 and the hundredth request has id 100', () => {
    const t = new Loop()
    for (let i = 0; i < 100; i++) void t.request('m', [i])
    expect(t.sent[0]).toEqual({ jsonrpc: '2.0', method: 'm', id: 1, params: [0] })
    expect(t.sent[99].id).toBe(100)
  })

  test('answers in reverse order resolve the right promises', async () => {
    const t = new Loop()
    const a = t.request('a')
    const b = t.request('b')
    t.deliver({ jsonrpc: '2.0', id: 2, result: 'B' })
    t.deliver({ jsonrpc: '2.0', id: 1, result: 'A' })
    expect(await Promise.all([a, b])).toEqual(['A', 'B'])
  })

  test('an answer carrying both result and error rejects with the error', async () => {
    const t = new Loop()
    const p = t.request('x')
    t.deliver({ jsonrpc: '2.0', id: 1, result: 1, error: { code: -1, message: 'boom' } })
    await expect(p).rejects.toEqual({ code: -1, message: 'boom' })
  })

  test.each([
    ['id 0', { jsonrpc: '2.0', id: 0, result: 'x' }],
    ['no id', { jsonrpc: '2.0', result: 'x' }],
    ['unknown id', { jsonrpc: '2.0', id: 42, result: 'x' }],
  ])('%s is dropped and leaves the pending request alone', async (_name, message) => {
    const t = new Loop()
    const p = t.request('x')
    t.deliver(message as JsonRpcMessage)
    expect(t.pendingCount).toBe(1)
    t.deliver({ jsonrpc: '2.0', id: 1, result: 'right' })
    expect(await p).toBe('right')
  })

  test('a duplicate answer is dropped', async () => {
    const t = new Loop()
    const p = t.request('x')
    t.deliver({ jsonrpc: '2.0', id: 1, result: 'first' })
    t.deliver({ jsonrpc: '2.0', id: 1, result: 'second' })
    expect(await p).toBe('first')
  })

  test('a notification carries no id, so the other side sends no answer', () => {
    const t = new Loop()
    t.notification('maybe_network', [])
    expect(t.sent[0]).toEqual({ jsonrpc: '2.0', method: 'maybe_network', params: [] })
    expect('id' in t.sent[0]).toBe(false)
  })

  test('messages with a method raise "request"', () => {
    const t = new Loop()
    const seen: unknown[] = []
    t.on('request', m => seen.push(m.method))
    t.deliver({ jsonrpc: '2.0', method: 'ping', id: 3 })
    expect(seen).toEqual(['ping'])
  })

  test('without traffic logging nothing is printed or counted', () => {
    const t = new Loop()
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    const counted: string[] = []
    t.countCall = l => counted.push(l)
    void t.request('get_config', [1, 'x'])
    t.deliver({ jsonrpc: '2.0', id: 1, result: null })
    expect(debug).not.toHaveBeenCalled()
    expect(counted).toEqual([])
    debug.mockRestore()
  })

  test('the traffic log counts calls and never prints a password or QR secret', () => {
    const t = new Loop()
    t.logTraffic = true
    const printed: string[] = []
    const debug = vi.spyOn(console, 'debug').mockImplementation((...args) => printed.push(JSON.stringify(args)))
    const counted: string[] = []
    t.countCall = l => counted.push(l)
    void t.request('add_or_update_transport', [1, { addr: 'a@example.org', password: 'hunter2', smtpPassword: 'smtp-secret' }])
    void t.request('check_qr', [1, 'DCACCOUNT:https://relay/new?secret=qr-secret'])
    void t.request('set_config_from_qr', [1, 'https://i.avelin.chat/#x=qr-secret2'])
    void t.request('add_transport_from_qr', [1, 'avlogin:a@b?p=qr-secret3'])
    void t.request('get_backup', [1, 'AVBACKUP:qr-secret4'])
    void t.request('import_backup', [1, '/tmp/b.tar', 'pass-secret'])
    void t.request('set_config', [1, 'mail_pw', 'config-secret'])
    void t.request('get_backup_qr', [1])
    t.deliver({ jsonrpc: '2.0', id: 8, result: 'AVBACKUP:result-secret' })
    t.deliver({ jsonrpc: '2.0', id: 2, result: { kind: 'login', address: 'a@b', password: 'qr-login-secret' } })
    debug.mockRestore()
    const all = printed.join('\n')
    for (const secret of ['hunter2', 'smtp-secret', 'qr-secret', 'pass-secret', 'config-secret', 'result-secret', 'qr-login-secret']) {
      expect(all).not.toContain(secret)
    }
    expect(all).toContain(REDACTED)
    expect(all).toContain('a@example.org')
    expect(counted.filter(c => c === 'total')).toHaveLength(8)
    expect(counted).toContain('check_qr')
  })
})

class FakeSocket extends EventTarget {
  readyState = 0
  sent: string[] = []
  send(text: string) {
    this.sent.push(text)
  }
  open() {
    this.readyState = 1
    this.dispatchEvent(new Event('open'))
  }
  answer(message: unknown) {
    this.dispatchEvent(Object.assign(new Event('message'), { data: JSON.stringify(message) }))
  }
}

describe('WebSocket transport', () => {
  test('requests made before the socket opens are queued and sent in order', async () => {
    const socket = new FakeSocket()
    const t = new WebSocketTransport('ws://x/jsonrpc', () => socket as unknown as WebSocket)
    const a = t.request('a')
    const b = t.request('b')
    expect(socket.sent).toEqual([])
    socket.open()
    expect(socket.sent.map(s => JSON.parse(s).method)).toEqual(['a', 'b'])
    void t.request('c')
    expect(socket.sent).toHaveLength(3)
    socket.answer({ jsonrpc: '2.0', id: 2, result: 2 })
    socket.answer({ jsonrpc: '2.0', id: 1, result: 1 })
    expect(await Promise.all([a, b])).toEqual([1, 2])
  })
})

describe('event loop', () => {
  const info = (id: number, contextId: number, msg: string): JsonRpcMessage => ({ jsonrpc: '2.0', id, result: { contextId, event: { kind: 'Info', msg } } })

  test('one get_next_event is outstanding; events reach global listeners first, then the account', async () => {
    const t = new Loop()
    const client = new BaseAvelin(t)
    const order: string[] = []
    client.on('Info', (a, e) => order.push(`global ${a} ${(e as { msg: string }).msg}`))
    client.on('ALL', a => order.push(`global ALL ${a}`))
    client.getContextEvents(1).on('Info', e => order.push(`account ${(e as { msg: string }).msg}`))
    expect(t.sent.map(m => m.method)).toEqual(['get_next_event'])
    t.deliver(info(1, 1, 'hi'))
    await vi.waitFor(() => expect(t.sent).toHaveLength(2))
    // an account nobody asked an emitter for reaches only the global listeners
    t.deliver(info(2, 7, 'other'))
    await vi.waitFor(() => expect(t.sent).toHaveLength(3))
    expect(order).toEqual(['global 1 hi', 'global ALL 1', 'account hi', 'global 7 other', 'global ALL 7'])
    expect(t.sent.filter(m => m.method === 'get_next_event')).toHaveLength(3)
  })

  test('a run of events reaches every listener once and in order', async () => {
    const t = new Loop()
    const client = new BaseAvelin(t)
    const global: string[] = []
    const account: string[] = []
    client.on('Info', (_a, e) => global.push((e as { msg: string }).msg))
    client.getContextEvents(1).on('Info', e => account.push((e as { msg: string }).msg))
    const count = 40
    let answered = 0
    while (answered < count) {
      // every request that is out, answered the newest first
      const open = t.sent.map(m => m.id!).filter(id => id > answered && id <= count)
      for (const id of [...open].reverse()) t.deliver(info(id, 1, `e${id}`))
      answered += open.length
      await vi.waitFor(() => expect(account).toHaveLength(answered))
    }
    const expected = Array.from({ length: count }, (_, i) => `e${i + 1}`)
    await vi.waitFor(() => expect(account).toHaveLength(count))
    expect(global).toEqual(expected)
    expect(account).toEqual(expected)
  })

  test('a failed get_next_event ends the loop: nothing after it is dispatched or asked for', async () => {
    const t = new Loop()
    const client = new BaseAvelin(t)
    const seen: string[] = []
    client.on('Info', (_a, e) => seen.push((e as { msg: string }).msg))
    t.deliver(info(1, 1, 'before'))
    await vi.waitFor(() => expect(seen).toEqual(['before']))
    const sent = t.sent.length
    t.deliver(info(3, 1, 'behind the failure'))
    t.deliver({ jsonrpc: '2.0', id: 2, error: { code: -1, message: 'event channel is closed' } })
    await expect(client.eventLoopTask).rejects.toEqual({ code: -1, message: 'event channel is closed' })
    for (let id = 4; id <= sent; id++) t.deliver({ jsonrpc: '2.0', id, error: { code: -1, message: 'event channel is closed' } })
    await Promise.resolve()
    expect(seen).toEqual(['before'])
    expect(t.sent).toHaveLength(sent)
  })
})
