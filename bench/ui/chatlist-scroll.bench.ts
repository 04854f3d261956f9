// The chat list of 2,000 chats scrolled by the mouse wheel, each run over rows not seen before,
// against static markup of the same rows in a plain scrolling box laid over the list in the same
// page: the 95th percentile of the frame times; order alternated, 15 pairs. Then 500 arrivals
// in 50 chats within 5 s: badge recounts and row reloads.
import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { configured, launchBrowser, Session } from '../../tests/ui/harness'
import { ChatFixture } from '../../tests/ui/chats-fixture'
import { median, percentile, summary } from './stats'

const RUNS = 15
// each run starts this many rows further down and wheels past about as many
const SPAN = 110
const WHEELS = 60
const DELTA = 100
let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

async function mainScreen(): Promise<{ s: Session; f: ChatFixture }> {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1 })
  const f = ChatFixture.many(2000).install(s.core)
  await s.page.reload()
  await s.page.locator('.chat-list-item[data-chat-id="10"] .name').waitFor()
  return { s, f }
}

const rowsLoaded = (page: Page) => page.waitForFunction(() => document.querySelectorAll('.virtual-section .chat-list-item.skeleton').length === 0)

/** The markup of the first `count` rows as the list renders them, read in a session of its own. */
async function rowMarkup(count: number): Promise<string[]> {
  const { s } = await mainScreen()
  const rows = new Map<number, string>()
  const page = s.page
  for (let top = 0; rows.size < count; top += 8 * 64) {
    await page.evaluate(top => (document.querySelector('.virtual-section')!.scrollTop = top), top)
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))
    await rowsLoaded(page)
    const seen = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('.virtual-section .chat-list-item[data-chat-id]')].map(r => [Number(r.dataset.chatId), r.outerHTML] as const),
    )
    for (const [id, html] of seen) if (id - 10 < count) rows.set(id - 10, html)
  }
  s.expectClean()
  await s.close()
  return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(e => e[1])
}

/** Wheels down over the element under the list's centre; the frame times meanwhile. */
async function wheelRun(page: Page): Promise<number[]> {
  const box = (await page.locator('.chat-list-half').boundingBox())!
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  const scroller = () => (document.querySelector('.static-rows') as HTMLElement | null) ?? document.querySelector<HTMLElement>('.virtual-section')!
  const from = await page.evaluate(`(${scroller})().scrollTop`)
  await page.evaluate(() => {
    const w = window as any
    w.__frames = []
    w.__recording = true
    let last = 0
    const frame = (t: number) => {
      if (last) w.__frames.push(t - last)
      last = t
      if (w.__recording) requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
  })
  for (let i = 0; i < WHEELS; i++) {
    await page.mouse.wheel(0, DELTA)
    await page.evaluate(() => new Promise(r => requestAnimationFrame(r)))
  }
  // until the scrolling has come to rest
  await page.evaluate(
    () =>
      new Promise<void>(resolve => {
        let still = 0
        let last = -1
        const el = () => (document.querySelector('.static-rows') as HTMLElement | null) ?? document.querySelector<HTMLElement>('.virtual-section')!
        const check = () => {
          const top = el().scrollTop
          still = top === last ? still + 1 : 0
          last = top
          if (still >= 5) resolve()
          else requestAnimationFrame(check)
        }
        requestAnimationFrame(check)
      }),
  )
  // the wheel moved the list by most of its steps
  expect((await page.evaluate(`(${scroller})().scrollTop`)) as number).toBeGreaterThan((from as number) + (WHEELS * DELTA) / 2)
  return page.evaluate(() => {
    const w = window as any
    w.__recording = false
    return w.__frames as number[]
  })
}

test('wheel-scrolling 2,000 chats', async () => {
  const markup = await rowMarkup(RUNS * SPAN + 20)
  const { s } = await mainScreen()
  const appP95: number[] = []
  const bareP95: number[] = []
  const appRun = async (i: number) => {
    await s.page.evaluate(top => (document.querySelector('.virtual-section')!.scrollTop = top), i * SPAN * 64)
    await rowsLoaded(s.page)
    appP95.push(percentile(await wheelRun(s.page), 95))
  }
  // the same rows in a box of the list's size and place, over it
  const bareRun = async (i: number) => {
    await s.page.evaluate(html => {
      const list = document.querySelector('.virtual-section')!.getBoundingClientRect()
      const holder = document.createElement('div')
      holder.className = 'virtual-section static-rows'
      Object.assign(holder.style, { position: 'fixed', left: `${list.left}px`, top: `${list.top}px`, width: `${list.width}px`, height: `${list.height}px`, zIndex: '10', background: 'var(--chatListBg, white)' })
      // the page's policy refuses style attributes in markup; set through the style object they apply
      holder.innerHTML = html.replaceAll(' style="', ' data-css="') // eslint-disable-line no-unsanitized/property
      for (const el of holder.querySelectorAll<HTMLElement>('[data-css]')) el.style.cssText = el.dataset.css ?? ''
      for (const row of holder.querySelectorAll<HTMLElement>('.virtual-row')) Object.assign(row.style, { position: 'relative', height: '64px' })
      document.body.append(holder)
    }, markup.slice(i * SPAN, (i + 1) * SPAN + 20).map(r => `<div class="virtual-row">${r}</div>`).join(''))
    await s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))
    bareP95.push(percentile(await wheelRun(s.page), 95))
    await s.page.evaluate(() => document.querySelector('.static-rows')!.remove())
  }
  for (let i = 0; i < RUNS; i++) {
    if (i % 2) {
      await bareRun(i)
      await appRun(i)
    } else {
      await appRun(i)
      await bareRun(i)
    }
  }
  s.expectClean()
  await s.close()
  summary(`frame time 95th percentile over ${WHEELS} wheel steps through new rows vs static markup of the same rows (target ≤ 1.5)`, appP95, bareP95)
})

test('500 arrivals in 50 chats within 5 s', async () => {
  const { s, f } = await mainScreen()
  await s.page.locator('.chat-list-item[data-chat-id="18"] .name').waitFor()
  // row reloads are single-chat row requests
  // a recount starts with the account ids (nothing else asks for them here) and ends with the
  // badge; its start is timed by the page's clock as the request leaves, since the socket's
  // delivery to this process varies by a few milliseconds under load
  await s.page.evaluate(() => {
    const w = window as unknown as { __recounts: number[] }
    w.__recounts = []
    const send = WebSocket.prototype.send
    WebSocket.prototype.send = function (this: WebSocket, data: Parameters<WebSocket['send']>[0]) {
      if (typeof data === 'string' && data.includes('"get_all_account_ids"')) w.__recounts.push(performance.now())
      return send.call(this, data)
    }
  })
  const badgesBefore = s.host.called('update_tray_icon_badge').length
  // when each chat's change events left for the page: one per round trip of the page's event loop
  const delivered = new Map<number, number[]>()
  const send = s.core.traffic.push.bind(s.core.traffic)
  s.core.traffic.push = (...items) => {
    for (const t of items) {
      const e = t.direction === 'out' ? t.message.result?.event : undefined
      if (e?.kind === 'ChatlistItemChanged') delivered.set(e.chatId, [...(delivered.get(e.chatId) ?? []), performance.now()])
    }
    return send(...items)
  }
  const before = s.core.requests('get_chatlist_items_by_entries').length
  const start = performance.now()
  // one chat after another, each receiving ten messages at once, a chat every 100 ms
  for (let chat = 0; chat < 50; chat++) {
    const id = 10 + chat
    for (let k = 0; k < 10; k++) {
      f.fresh.push(1000 + chat * 10 + k)
      f.chats.get(id)!.summary = `arrival ${k + 1} in chat ${id}`
      s.core.pushEvent(1, { kind: 'IncomingMsg', chatId: id, msgId: 1000 + chat * 10 + k })
      s.core.pushEvent(1, { kind: 'ChatlistItemChanged', chatId: id })
    }
    s.core.pushEvent(1, { kind: 'ChatlistChanged' })
    await new Promise(r => setTimeout(r, Math.max(0, start + (chat + 1) * 100 - performance.now())))
  }
  const pushed = performance.now() - start
  // every event taken and answered, and the badge shows the last count
  // the badge shows the last count and every row on screen its chat's last message
  await expect.poll(() => s.host.called('update_tray_icon_badge').at(-1)?.args.counter, { timeout: 30_000 }).toBe(500)
  await s.page.waitForFunction(() =>
    [...document.querySelectorAll<HTMLElement>('.chat-list-item[data-chat-id]')]
      .filter(r => Number(r.dataset.chatId) < 60)
      .every(r => r.textContent?.includes(`arrival 10 in chat ${r.dataset.chatId}`)),
  )
  const drained = performance.now() - start
  const reloads = new Map<number, number>()
  for (const r of s.core.requests('get_chatlist_items_by_entries').slice(before)) {
    const ids = r.params[1] as number[]
    if (ids.length === 1) reloads.set(ids[0], (reloads.get(ids[0]) ?? 0) + 1)
  }
  const recounts = await s.page.evaluate(() => (window as unknown as { __recounts: number[] }).__recounts)
  const gaps = recounts.slice(1).map((t, i) => t - recounts[i])
  s.expectClean()
  await s.close()
  const perRow = [...reloads.values()]
  const spans = [...delivered.values()].map(ts => ts.at(-1)! - ts[0])
  console.log(
    `500 arrivals in 50 chats (pushed in ${pushed.toFixed(0)} ms, all taken by ${drained.toFixed(0)} ms):` +
      ` ${recounts.length} badge recounts (${s.host.called('update_tray_icon_badge').length - badgesBefore} badges sent), shortest gap ${gaps.length ? Math.min(...gaps).toFixed(0) : '-'} ms (target ≥ 500);` +
      ` row reloads per chat max ${Math.max(...perRow)} median ${median(perRow)} over ${perRow.length} chats on screen (target ≤ 2);` +
      ` a chat's ten change events reached the page over ${median(spans).toFixed(0)} ms (median)`,
  )
})
