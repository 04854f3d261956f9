// A chat of 10,000 messages scrolled from its end to its top by wheel steps on the mock core,
// against the same bubbles' markup, captured from our list with every message rendered and
// served as a static page, scrolled by the same wheel steps. The way up is cut into 15
// stretches of equal height, the two sides alternating: the 95th-percentile frame interval of
// each stretch, the longest frame, and how far the message under the viewport moved when
// older pages came in above it (anchoring drift).
import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { configured, launchBrowser, Session } from '../../tests/ui/harness'
import { ChatFixture } from '../../tests/ui/chats-fixture'
import { MessageFixture } from '../../tests/ui/messages-fixture'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { outputDir } from '../../tests/ui/harness'
import { distDir } from '../../tests/ui/host'
import { summary } from './stats'

// BENCH_STRETCHES: fewer stretches (each longer) for a quicker look; the figures are from 15
const RUNS = Number(process.env.BENCH_STRETCHES ?? 15)
const CHAT = 30
const COUNT = 10_000
const STEP = 240

// Frame intervals while recording; on every addition at the top of the list, how far the
// element in the middle of the viewport moved from where the last frame showed it; and how far
// the content went down the viewport from frame to frame (the list keeps a bounded window of
// messages, so its height does not tell how far up it has come).
const RECORDER = `
  window.__frames = []
  window.__drift = []
  window.__travel = 0
  window.__recording = false
  let last = 0
  let anchor = null
  const probe = () => {
    const list = document.getElementById('message-list')
    if (!list) return null
    const r = list.getBoundingClientRect()
    const el = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
    const li = el && el.closest('#message-list li')
    return li ? { li, top: li.getBoundingClientRect().top } : null
  }
  const frame = t => {
    if (window.__recording && last) window.__frames.push(t - last)
    last = t
    if (anchor && anchor.li.isConnected) window.__travel += anchor.li.getBoundingClientRect().top - anchor.top
    anchor = probe()
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
  new MutationObserver(records => {
    if (!window.__recording || !anchor || !anchor.li.isConnected) return
    if (!records.some(r => r.target.matches && r.target.matches('#message-list ol') && r.addedNodes.length)) return
    window.__drift.push(anchor.li.getBoundingClientRect().top - anchor.top)
    anchor = { li: anchor.li, top: anchor.li.getBoundingClientRect().top }
  }).observe(document, { childList: true, subtree: true })
`

// The boot page with its sheets and fonts, no script, the captured screen as the root's content.
// The page's policy refuses style attributes, and a sheet of one rule per element would make
// every style recalculation slow, so the styles wait in data attributes for `applyStyles`.
const staticDir = join(outputDir, 'bench-static-messages')
function writeStaticList(markup: string): void {
  mkdirSync(staticDir, { recursive: true })
  writeFileSync(join(staticDir, 'light.css'), readFileSync(join(distDir, 'themes/light.css'), 'utf8'))
  const page = readFileSync(join(distDir, 'korvel_main.html'), 'utf8')
    .replace(/<script[^>]*><\/script>\s*/g, '')
    .replace('<style id="theme-vars" nonce="__KORVEL_STYLE_NONCE__"></style>', '<link rel="stylesheet" href="./gallery/light.css" />')
    .replace('<div id="root"></div>', () => `<div id="root">${markup.replace(/\sstyle="/g, ' data-css="')}</div>`)
  writeFileSync(join(staticDir, 'gallery.html'), page)
}
const applyStyles = (page: Page) =>
  page.evaluate(() => {
    for (const el of document.querySelectorAll<HTMLElement>('[data-css]')) el.style.cssText = el.dataset.css ?? ''
  })

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

async function chatSession(page?: 'gallery.html'): Promise<Session> {
  if (page) return Session.open(browser, { page, galleryDir: staticDir, initScript: RECORDER })
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, initScript: RECORDER, directSocket: true })
  new ChatFixture([{ id: CHAT, name: 'Long chat' }]).install(s.core)
  new MessageFixture().long(CHAT, COUNT).install(s.core)
  await s.page.reload()
  await s.page.getByTestId('main-screen').waitFor()
  await s.page.locator(`.chat-list-item[data-chat-id="${CHAT}"]`).click()
  await s.page.locator('#message-list[data-loaded="true"]').waitFor()
  await s.page.locator(`[id="${100_000 + COUNT - 1}"]`).waitFor()
  return s
}

const metrics = (page: Page) =>
  page.evaluate(() => {
    const el = document.getElementById('message-list')!
    return { top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight }
  })

/** Wheel steps over the list until it is `by` pixels further up or at its top; the frames of the way. */
async function stretch(page: Page, by: number): Promise<{ p95: number; longest: number; frames: number }> {
  const box = (await page.locator('#message-list').boundingBox())!
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.evaluate(() => {
    const w = window as any
    w.__frames = []
    w.__travel = 0
    w.__recording = true
  })
  for (;;) {
    await page.mouse.wheel(0, -STEP)
    const done = await page.evaluate(by => {
      const el = document.getElementById('message-list')!
      const store = avelinHarness.services.messageListStore!
      const top = store ? store.state.oldestFetchedMessageListItemIndex === 0 && el.scrollTop <= 3 : el.scrollTop === 0
      return top || (window as any).__travel >= by
    }, by)
    if (done) break
  }
  const frames = await page.evaluate(() => {
    const w = window as any
    w.__recording = false
    return w.__frames as number[]
  })
  const sorted = [...frames].sort((a, b) => a - b)
  return { p95: sorted[Math.ceil(sorted.length * 0.95) - 1] ?? 0, longest: sorted.at(-1) ?? 0, frames: frames.length }
}

test('a chat of 10,000 messages scrolled from its end to its top', { timeout: 2_400_000 }, async () => {
  // every message rendered at once, for the static copy and the total height
  const full = await chatSession()
  const markup = await full.page.evaluate(async () => {
    const store = avelinHarness.services.messageListStore!
    const items = store.state.messageListItems as { kind: string; msg_id: number }[]
    const ids = items.flatMap(i => (i.kind === 'message' ? [i.msg_id] : []))
    const cache = await store.rpc.getMessages(1, ids)
    // a page still coming in above would set the window's start back after this
    while (store.scheduler.isLocked('scroll') || store.scheduler.isLocked('queue')) await new Promise(r => setTimeout(r, 20))
    store.setState((s: any) => ({ ...s, messageCache: cache, oldestFetchedMessageListItemIndex: 0 }), 'everything')
    const given = performance.now()
    while (document.querySelectorAll('#message-list li.message-wrapper').length !== ids.length) {
      if (performance.now() - given > 120_000) throw new Error('not all rendered')
      await new Promise(r => setTimeout(r, 50))
    }
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
    return document.getElementById('root')!.innerHTML
  })
  full.expectClean()
  await full.close()
  writeStaticList(markup)

  const app = await chatSession()
  const bare = await chatSession('gallery.html')
  await applyStyles(bare.page)
  await bare.page.evaluate(() => {
    const el = document.getElementById('message-list')!
    el.scrollTop = el.scrollHeight
  })
  const total = (await metrics(bare.page)).height
  const per = Math.ceil(total / RUNS)
  const appTop = () =>
    app.page.evaluate(() => {
      const s = avelinHarness.services.messageListStore!.state
      return s.oldestFetchedMessageListItemIndex === 0 && document.getElementById('message-list')!.scrollTop <= 3
    })
  const began = performance.now()
  const progress = (side: string, i: number, r: { p95: number; frames: number }) =>
    console.log(`  ${side} stretch ${i + 1}: p95 ${r.p95.toFixed(1)} ms over ${r.frames} frames, ${((performance.now() - began) / 1000).toFixed(0)} s in`)

  const ours: number[] = []
  const base: number[] = []
  let longest = 0
  let frames = 0
  for (let i = 0; i < RUNS; i++) {
    for (const side of i % 2 ? ['bare', 'app'] : ['app', 'bare']) {
      if (side === 'app') {
        await app.page.bringToFront()
        const r = await stretch(app.page, per)
        progress('app', i, r)
        ours.push(r.p95)
        longest = Math.max(longest, r.longest)
        frames += r.frames
      } else {
        await bare.page.bringToFront()
        const r = await stretch(bare.page, per)
        progress('static', i, r)
        base.push(r.p95)
      }
    }
  }
  // the rest of the way, if the app's pages came in slower than the wheel went
  while (!(await appTop())) await stretch(app.page, per)
  const drift = await app.page.evaluate(() => (window as any).__drift as number[])
  const worst = Math.max(0, ...drift.map(Math.abs))
  // at the top: the chat's first message shown
  await app.page.locator('[id="100000"]').waitFor()
  app.expectClean()
  bare.expectClean()
  await app.close()
  await bare.close()
  summary(`95th-percentile frame interval, ${COUNT} messages wheeled from end to top in ${RUNS} stretches vs the static markup (target ≤ 1.5)`, ours, base)
  console.log(`  total height ${total} px, ${((performance.now() - began) / 1000).toFixed(0)} s for both ways`)
  console.log(`  longest frame ${longest.toFixed(1)} ms over ${frames} frames (target: none over 100 ms); anchoring drift at ${drift.length} page arrivals: worst ${worst.toFixed(2)} px (target 0)`)
})
