// Opening a chat of 10,000 messages on the mock core: from the creation of its message list
// store to the painted last message, against the bare get_message_list_items and get_messages
// of the last 12 items from the same page; 15 pairs, order alternated. The mock core answers on
// a socket of its own, as the real core does: through the driver's routing the list of 10,000
// items alone took some 40 ms to arrive, on both sides.
import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session } from '../../tests/ui/harness'
import { ChatFixture } from '../../tests/ui/chats-fixture'
import { MessageFixture } from '../../tests/ui/messages-fixture'
import { alternate, median, summary } from './stats'

const RUNS = 15
const LONG = 30
const SHORT = 31
const LAST = 100_000 + 10_000 - 1

// when each chat's store was made (the list view sets it as it starts loading) and when each
// message's bubble was painted: the first task after the frame that drew it (a second animation
// frame would add the wait for the next frame's start to every figure)
const RECORDER = `
  window.__storeAt = new Map()
  window.__painted = new Map()
  let services
  Object.defineProperty(window.avelinHarness, 'services', {
    get: () => services,
    set: given => {
      services = given
      let store = given.messageListStore
      Object.defineProperty(given, 'messageListStore', {
        enumerable: true,
        get: () => store,
        set: s => { store = s; if (s) window.__storeAt.set(s.chatId, performance.now()) },
      })
    },
  })
  new MutationObserver(records => {
    for (const r of records) for (const n of r.addedNodes) {
      if (n.nodeType !== 1 || !n.classList.contains('message-wrapper')) continue
      const id = +n.id
      requestAnimationFrame(() => {
        const after = new MessageChannel()
        after.port1.onmessage = () => window.__painted.set(id, performance.now())
        after.port2.postMessage(null)
      })
    }
  }).observe(document, { childList: true, subtree: true })
`

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

test('a chat opened to its painted last message', async () => {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, initScript: RECORDER, directSocket: true })
  new ChatFixture([
    { id: LONG, name: 'Long chat' },
    { id: SHORT, name: 'Short chat' },
  ]).install(s.core)
  new MessageFixture().long(LONG, 10_000).long(SHORT, 20, 300_000).install(s.core)
  await s.page.reload()
  await s.page.getByTestId('main-screen').waitFor()
  const page = s.page
  const idle = () =>
    page.waitForFunction(() => {
      const scheduler = avelinHarness.services.messageListStore?.scheduler
      return scheduler && !scheduler.isLocked('scroll') && !scheduler.isLocked('queue')
    })
  const openShort = async () => {
    await page.locator(`.chat-list-item[data-chat-id="${SHORT}"]`).click()
    await page.locator(`[id="${300_000 + 19}"]`).waitFor()
    await idle()
  }

  const openLong = async () => {
    await page.evaluate(() => (window as any).__painted.clear())
    await page.locator(`.chat-list-item[data-chat-id="${LONG}"]`).click()
    const ms = await page.evaluate(async ([chat, last]) => {
      const w = window as any
      while (!w.__painted.has(last)) await new Promise(r => setTimeout(r, 5))
      return w.__painted.get(last) - w.__storeAt.get(chat)
    }, [LONG, LAST])
    await idle()
    await openShort()
    return ms
  }
  const bare = () =>
    page.evaluate(async chat => {
      const ws = new WebSocket(location.origin.replace('http', 'ws') + '/jsonrpc')
      await new Promise(r => ws.addEventListener('open', r, { once: true }))
      const call = (id: number, method: string, params: unknown[]) =>
        new Promise<any>(resolve => {
          const onMessage = (e: MessageEvent) => {
            const answer = JSON.parse(e.data as string)
            if (answer.id !== id) return
            ws.removeEventListener('message', onMessage)
            resolve(answer.result)
          }
          ws.addEventListener('message', onMessage)
          ws.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }))
        })
      const t = performance.now()
      const items = (await call(1e6 + 1, 'get_message_list_items', [1, chat, false, true])) as { kind: string; msg_id?: number }[]
      const ids = items.slice(-12).flatMap(i => (i.kind === 'message' ? [i.msg_id] : []))
      const messages = await call(1e6 + 2, 'get_messages', [1, ids])
      const elapsed = performance.now() - t
      ws.close()
      if (Object.keys(messages).length !== ids.length) throw new Error('messages missing')
      return elapsed
    }, LONG)

  await openShort()
  await openLong()
  await bare()
  const { candidate: app, baseline: raw } = await alternate(RUNS, openLong, bare)
  // the chat opens at its end
  await page.locator(`.chat-list-item[data-chat-id="${LONG}"]`).click()
  await page.locator(`[id="${LAST}"]`).waitFor()
  expect(s.core.requests('get_messages').at(-1)!.params[1].length).toBeLessThanOrEqual(12)
  s.expectClean()
  await s.close()
  const sorted = [...app].sort((a, b) => a - b)
  summary('chat of 10,000 opened, store made to painted last message, vs bare get_message_list_items and get_messages of 12 (target ≤ 1.5)', app, raw)
  console.log(`  opened median ${median(app).toFixed(1)} ms, 95th percentile ${sorted[Math.ceil(sorted.length * 0.95) - 1].toFixed(1)} ms (target under 80 ms)`)
})
