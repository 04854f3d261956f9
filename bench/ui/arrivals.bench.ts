// Arrivals in an open chat of 100,000 messages on the real core: one arrival from its event at
// the page to its painted bubble against the page's bare get_message_list_items with its answer
// parsed (15 pairs, order alternated), then a burst of 200 arrivals: the longest task, the
// time from the first event until every bubble is painted and the list is idle, and the
// burst's events by kind (what the page took through get_next_event). The arrivals
// are mails of a known contact through the loopback Postfix and Dovecot (the burst delivered
// while the account's I/O is stopped, then fetched at once); the chat's older rows are written
// straight into the account's database in one statement.
import { execFile } from 'node:child_process'
import { readdirSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchBrowser } from '../../tests/ui/harness'
import { MailServer } from '../../tests/ui/mail-server'
import { realCoreUnavailable, withRealSession, type RealSession } from '../../tests/ui/real-session'
import { alternate, median, summary } from './stats'

const RUNS = 15
const ROWS = 100_000
const BURST = 200
const unavailable = realCoreUnavailable()
const run = promisify(execFile)

// In the page: when each core event of an arrival came in (first listener of every socket),
// when each message's bubble was added and then painted, and every long task.
const RECORDER = `
  window.__incoming = new Map()
  window.__painted = new Map()
  window.__longTasks = []
  window.__kinds = {}
  new PerformanceObserver(list => { for (const e of list.getEntries()) window.__longTasks.push(e.duration) }).observe({ type: 'longtask' })
  const Native = WebSocket
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args)
      this.addEventListener('message', e => {
        const t = performance.now()
        // events are short; the lists' answers are not looked into
        if (typeof e.data !== 'string' || e.data.length > 4096) return
        const kind = /"event":\\{[^{}]*"kind":"(\\w+)"/.exec(e.data)
        if (kind) window.__kinds[kind[1]] = (window.__kinds[kind[1]] ?? 0) + 1
        if (kind?.[1] !== 'IncomingMsg') return
        const m = /"msgId":(\\d+)/.exec(e.data)
        if (m && !window.__incoming.has(+m[1])) window.__incoming.set(+m[1], t)
      })
    }
  }
  new MutationObserver(records => {
    for (const r of records) for (const n of r.addedNodes) {
      if (n.nodeType !== 1 || !n.classList.contains('message-wrapper')) continue
      const id = +n.id
      requestAnimationFrame(() => requestAnimationFrame(() => window.__painted.has(id) || window.__painted.set(id, performance.now())))
    }
  }).observe(document, { childList: true, subtree: true })
`

// Mails from `sender` to `to`, numbered first..first+count-1, over one submission session.
const SEND = `
import json, smtplib, ssl, sys
from email.message import EmailMessage
from email.utils import formatdate
a = json.loads(sys.argv[1])
tls = ssl.create_default_context()
tls.check_hostname = False
tls.verify_mode = ssl.CERT_NONE
with smtplib.SMTP(a['host'], a['port']) as s:
    s.starttls(context=tls)
    s.login(a['login'], a['password'])
    for n in range(a['first'], a['first'] + a['count']):
        m = EmailMessage()
        m['From'] = a['from']
        m['To'] = a['to']
        m['Subject'] = 'Message from ' + a['from']
        m['Date'] = formatdate()
        m['Message-ID'] = '<arrival-%d-%s>' % (n, a['from'])
        m['Chat-Version'] = '1.0'
        m.set_content('arrival %d, on time' % n)
        s.send_message(m)
`

/** Writes `count` older messages into the chat of `seed`, copying its sender and type. */
async function writeRows(s: RealSession, seed: number, chat: number, count: number): Promise<number> {
  const [dir] = readdirSync(s.core.accountsDir, { withFileTypes: true }).filter(e => e.isDirectory())
  const db = join(s.core.accountsDir, dir.name, 'av.db')
  const first = Math.floor(Date.now() / 1000) - count * 60 - 3600
  const sql = `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, timestamp_rcvd, type, state, txt, param)
      SELECT 'bench-' || i || '@localhost', chat_id, from_id, to_id, ${first} + i * 60, ${first} + i * 60, ${first} + i * 60, type, 16,
             'message ' || i || ' about the weather, the trains and the weekend', ''
      FROM n, (SELECT * FROM msgs WHERE id = ${seed});
    UPDATE msgs SET state = 16 WHERE chat_id = ${chat};`
  const started = performance.now()
  await run('sqlite3', ['-cmd', '.timeout 20000', db, sql])
  return performance.now() - started
}

describe.skipIf(unavailable !== null)('arrivals in an open chat of 100,000 messages', () => {
  let browser: Browser
  let mail: MailServer
  beforeAll(async () => {
    ;[browser, mail] = await Promise.all([launchBrowser(), MailServer.start()])
  }, 120_000)
  afterAll(async () => {
    await browser?.close()
    await mail?.stop()
  })

  test('one arrival to painted, and a burst of 200', async () => {
    await withRealSession(browser, mail, { configured: 1, direct: true, initScript: RECORDER }, async s => {
      const { page } = s
      // a burst loads more than a page at once, which the store says in its log
      s.session.expected.push('loadMessages is loading too many')
      const rpc = s.core.rpc()
      const [{ id: account }] = s.accounts
      await page.getByTestId('main-screen').waitFor()
      const sender = await mail.addUser()
      const maildir = join(mail.dir, 'mail', s.accounts[0].user.address, 'Maildir')
      const delivered = () => ['new', 'cur'].reduce((n, d) => n + readdirSync(join(maildir, d)).length, 0)
      let sent = 0
      const send = async (count: number) => {
        const args = { host: mail.env.host, port: mail.env.ports.submission, login: sender.login, password: sender.password, from: sender.address, to: s.accounts[0].user.address, first: sent, count }
        sent += count
        await run('python3', ['-c', SEND, JSON.stringify(args)])
      }
      const chat = await rpc.createChatByContactId(account, await rpc.createContact(account, sender.address, 'Sam'))
      const messagesOf = async () => (await rpc.getMessageListItems(account, chat, false, false)).flatMap(i => (i.kind === 'message' ? [i.msg_id] : []))
      await send(1)
      await expect.poll(async () => (await messagesOf()).length, { timeout: 120_000 }).toBe(1)
      const [seed] = await messagesOf()
      const writing = await writeRows(s, seed, chat, ROWS)
      const items = (await rpc.getMessageListItems(account, chat, false, true)).length
      console.log(`  ${ROWS} rows written in ${writing.toFixed(0)} ms; the chat lists ${items} items with its day markers`)

      await page.locator(`.chat-list-item[data-chat-id="${chat}"]`).click()
      await page.locator(`#message-list[data-loaded="true"] [id="${seed}"]`).waitFor()
      const idle = () =>
        page.waitForFunction(() => {
          const scheduler = avelinHarness.services.messageListStore?.scheduler
          return scheduler && !scheduler.isLocked('scroll') && !scheduler.isLocked('queue')
        }, undefined, { timeout: 300_000 })
      await idle()

      // the next `count` arrivals' events and paintings, once all are painted and the list is idle
      const arrivals = (count: number) =>
        page.evaluate(async count => {
          const w = window as any
          const known = new Set(w.__incoming.keys())
          const fresh = () => [...w.__incoming.keys()].filter(id => !known.has(id))
          const scheduler = avelinHarness.services.messageListStore!.scheduler
          const given = performance.now()
          for (;;) {
            const ids = fresh()
            if (ids.length >= count && ids.every(id => w.__painted.has(id)) && !scheduler.isLocked('scroll') && !scheduler.isLocked('queue')) {
              return { events: ids.map(id => w.__incoming.get(id) as number), painted: ids.map(id => w.__painted.get(id) as number), idleAt: performance.now() }
            }
            await new Promise(r => setTimeout(r, 20))
            if (performance.now() - given > 240_000) {
              const st = avelinHarness.services.messageListStore!.state
              throw new Error(
                `not settled after 4 minutes: ${ids.length} events, ${ids.filter(id => !w.__painted.has(id)).length} bubbles unpainted,` +
                  ` scroll ${scheduler.isLocked('scroll')}, queue ${scheduler.isLocked('queue')},` +
                  ` window ${st.oldestFetchedMessageListItemIndex}..${st.newestFetchedMessageListItemIndex} of ${st.messageListItems.length}`,
              )
            }
          }
        }, count)
      const appArrival = async () => {
        const seen = arrivals(1)
        await send(1)
        const { events, painted } = await seen
        return painted[0] - events[0]
      }
      const bare = () =>
        page.evaluate(
          async ([account, chat]) => {
            const ws = new WebSocket(location.origin.replace('http', 'ws') + '/jsonrpc')
            await new Promise(r => ws.addEventListener('open', r, { once: true }))
            const t = performance.now()
            const answer = await new Promise<string>(resolve => {
              ws.addEventListener('message', e => resolve(e.data as string), { once: true })
              ws.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'get_message_list_items', params: [account, chat, false, true] }))
            })
            const n = (JSON.parse(answer).result as unknown[]).length
            const elapsed = performance.now() - t
            ws.close()
            if (n < 100_000) throw new Error(`only ${n} items`)
            return elapsed
          },
          [account, chat],
        )

      await appArrival()
      await bare()
      const { candidate: app, baseline: raw } = await alternate(RUNS, appArrival, bare)
      summary('arrival in an open chat of 100,000 messages, event to painted bubble, vs bare get_message_list_items parsed (real core; target ≤ 1.3)', app, raw)

      // the burst: delivered while the account's I/O is stopped, then fetched at once, as
      // after a time offline
      await rpc.stopIo(account)
      const before = delivered()
      await send(BURST)
      await expect.poll(delivered, { timeout: 120_000 }).toBe(before + BURST)
      await page.evaluate(() => {
        ;(window as any).__longTasks = []
        ;(window as any).__kinds = {}
      })
      const seen = arrivals(BURST)
      await rpc.startIo(account)
      const { events, painted, idleAt } = await seen
      const first = Math.min(...events)
      const burst = {
        painted: Math.max(...painted) - first,
        lastEvent: Math.max(...events) - first,
        settled: idleAt - first,
        ...(await page.evaluate(() => ({ longest: Math.max(0, ...(window as any).__longTasks), longTasks: (window as any).__longTasks.length, kinds: (window as any).__kinds as Record<string, number> }))),
      }
      console.log(
        `burst of ${BURST} arrivals in the same chat (target: no task over 200 ms, settled within 3 s): every bubble painted ${burst.painted.toFixed(0)} ms after the first event,` +
          ` the page's last event taken ${burst.lastEvent.toFixed(0)} ms and the list idle ${burst.settled.toFixed(0)} ms after it; longest task ${burst.longest.toFixed(0)} ms, ${burst.longTasks} tasks over 50 ms`,
      )
      const kinds = Object.entries(burst.kinds).sort((a, b) => b[1] - a[1])
      console.log(`  the burst's events by kind (${kinds.reduce((n, [, c]) => n + c, 0)}): ${kinds.map(([k, c]) => `${k} ${c}`).join(', ')}`)
      console.log(`  arrival median ${median(app).toFixed(1)} ms, bare list median ${median(raw).toFixed(1)} ms`)
    })
  })
})
