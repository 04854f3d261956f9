// 10,000 core events through the client's emitters (global and per account) against a
// bare loop calling the same listeners.
import { test } from 'vitest'
import { BaseAvelin } from '../../shell/web/src/backend/client'
import { JsonRpcTransport, type JsonRpcRequest } from '../../shell/web/src/backend/transport'
import type { EventType } from '../../shell/web/src/backend/generated'
import { summary } from './stats'

class Silent extends JsonRpcTransport {
  protected send(_m: JsonRpcRequest) {}
}

const EVENTS = 10_000
const RUNS = 15

test('event dispatch', () => {
  const events: { contextId: number; event: EventType }[] = []
  for (let i = 0; i < EVENTS; i++) events.push({ contextId: (i % 3) + 1, event: { kind: i % 2 ? 'Info' : 'MsgsChanged', msg: 'x', chatId: i, msgId: i } as EventType })
  let sink = 0
  const listener = (..._a: unknown[]) => void sink++
  const client = new BaseAvelin(new Silent(), false)
  for (const kind of ['Info', 'MsgsChanged', 'ALL']) client.on(kind, listener)
  for (const id of [1, 2, 3]) for (const kind of ['Info', 'MsgsChanged', 'ALL']) client.getContextEvents(id).on(kind, listener)

  const candidate: number[] = []
  const baseline: number[] = []
  const runCandidate = () => {
    const t = performance.now()
    for (const e of events) client.dispatch(e)
    candidate.push(performance.now() - t)
  }
  // the same calls without emitters: two global and two account listeners per event
  const runBaseline = () => {
    const t = performance.now()
    for (const e of events) {
      listener(e.contextId, e.event)
      listener(e.contextId, e.event)
      listener(e.event)
      listener(e.event)
    }
    baseline.push(performance.now() - t)
  }
  for (let i = 0; i < 3; i++) {
    runCandidate()
    runBaseline()
  }
  candidate.length = baseline.length = 0
  for (let i = 0; i < RUNS; i++) {
    if (i % 2) {
      runBaseline()
      runCandidate()
    } else {
      runCandidate()
      runBaseline()
    }
  }
  summary('10,000 events through the emitters vs a bare loop (target ≤ 1.3)', candidate, baseline)
  if (sink === 0) throw new Error('listeners did not run')
})
